#pragma once

#include "platform/Clock.h"
#include "platform/SpeechEngine.h"

#include <QList>
#include <QObject>

#include <utility>

// Opens when the test says so; creations held by a fake engine wait on it.
class FakeEngineGate : public QObject
{
    Q_OBJECT
public:
    bool closed = false;
Q_SIGNALS:
    void opened();
};

// A speech engine whose creation and transcriptions the test scripts: creation succeeds or fails with a
// text, each transcription yields the given texts or fails. Creation can report download progress and be
// held until the test releases it. Transcriptions can take time on a clock, give up when asked to stop,
// and are counted while they run. Records what it was asked.
class FakeSpeechEngine final : public SpeechEngine
{
public:
    struct Script {
        std::optional<QStringList> texts = QStringList{};
        QString error;
    };
    // One transcription as the engine saw it.
    struct Run {
        QString wavPath;
        int runningAtStart = 0; // runs under way when it started, itself included
        bool finished = false;
        bool stopped = false;
    };
    struct Runs {
        Clock *clock = nullptr;
        Clock::Duration runTime{0};
        QList<std::shared_ptr<Run>> all;
        std::shared_ptr<Run> start(const QString &wavPath, const std::stop_token &stop);
        QList<std::pair<std::shared_ptr<Run>, std::stop_token>> live;
    };

    QCoro::Task<Creation> createEngine(SpeechEngineConfiguration configuration) override;

    // An empty text makes creations succeed again.
    void failCreation(QString error) { m_creationError = std::move(error); }
    void setTranscription(Script script) { *m_script = std::move(script); }
    // Reported through the configuration's progress callback, in order, before a creation finishes (a
    // held one reports them before it waits).
    void setDownloadProgress(QList<std::pair<qint64, qint64>> steps) { m_progress = std::move(steps); }
    void setModelLocation(SpeechModelLocation location) { m_location = std::move(location); }
    // Creations wait until release(); those under way when release() is called go on.
    void hold() { m_gate->closed = true; }
    void release();
    // Every transcription from now on takes `runTime` on `clock` (a stop request ends it at once).
    void setRunTime(Clock *clock, Clock::Duration runTime)
    {
        m_runs->clock = clock;
        m_runs->runTime = runTime;
    }
    [[nodiscard]] QList<Run> runs() const
    {
        QList<Run> copies;
        for (const auto &run : std::as_const(m_runs->all))
            copies.append(*run);
        return copies;
    }

    [[nodiscard]] int creations() const { return int(m_configurations.size()); }
    [[nodiscard]] const QList<SpeechEngineConfiguration> &configurations() const { return m_configurations; }
    [[nodiscard]] const QList<QString> &transcribedPaths() const { return *m_paths; }
    [[nodiscard]] const QList<SpeechDecodingOptions> &decodingOptions() const { return *m_options; }

private:
    QString m_creationError;
    QList<std::pair<qint64, qint64>> m_progress;
    std::optional<SpeechModelLocation> m_location;
    std::shared_ptr<FakeEngineGate> m_gate = std::make_shared<FakeEngineGate>();
    QList<SpeechEngineConfiguration> m_configurations;
    std::shared_ptr<Script> m_script = std::make_shared<Script>();
    std::shared_ptr<QList<QString>> m_paths = std::make_shared<QList<QString>>();
    std::shared_ptr<QList<SpeechDecodingOptions>> m_options = std::make_shared<QList<SpeechDecodingOptions>>();
    std::shared_ptr<Runs> m_runs = std::make_shared<Runs>();
};
