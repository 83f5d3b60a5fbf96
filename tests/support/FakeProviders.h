#pragma once

#include "core/CleanupProvider.h"
#include "core/TranscriptionProvider.h"
#include "platform/Clock.h"

#include <QList>
#include <QStringList>

// A speech-to-text provider whose answer and delay the test sets; the delay passes on the test's clock.
// It counts the transcriptions under way, so a test can see what runs at once.
class FakeTranscriptionProvider final : public TranscriptionProvider
{
    Q_OBJECT
public:
    struct Answer {
        std::optional<TranscriptionResult> result;
        Clock::Duration delay{0};
    };

    FakeTranscriptionProvider(Clock &clock, QString modelId, QString modelName, double costUSD,
                              QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return m_modelId; }
    [[nodiscard]] QString modelName() const override { return m_modelName; }
    [[nodiscard]] double estimatedCostPerDictation() const override { return m_costUSD; }
    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

    void setIsReady(bool ready) { setReady(ready); }
    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    [[nodiscard]] const QStringList &transcribedPaths() const { return m_paths; }
    [[nodiscard]] int running() const { return m_running; }

private:
    Clock &m_clock;
    QString m_modelId, m_modelName;
    double m_costUSD;
    Answer m_answer;
    QStringList m_paths;
    int m_running = 0;
};

// A cleanup provider that answers "<prefix><text>" after a delay on the test's clock, and records what it
// was given.
class FakeCleanupProvider final : public CleanupProvider
{
    Q_OBJECT
public:
    struct Call {
        QString text;
        std::optional<QByteArray> windowPicture;
        std::optional<AppContext> context;
    };

    FakeCleanupProvider(Clock &clock, QString prefix, QObject *parent = nullptr);

    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture,
                                             std::optional<AppContext> context) override;

    void setDelay(Clock::Duration delay) { m_delay = delay; }
    [[nodiscard]] const QList<Call> &calls() const { return m_calls; }

private:
    Clock &m_clock;
    QString m_prefix;
    Clock::Duration m_delay{0};
    QList<Call> m_calls;
};
