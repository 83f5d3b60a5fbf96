#pragma once

#include "platform/SpeechEngine.h"

#include <QList>

// A speech engine whose creation and transcriptions the test scripts: creation succeeds or fails with a
// text, each transcription yields the given texts or fails. Records what it was asked.
class FakeSpeechEngine final : public SpeechEngine
{
public:
    struct Script {
        std::optional<QStringList> texts = QStringList{};
        QString error;
    };

    QCoro::Task<Creation> createEngine(SpeechEngineConfiguration configuration) override;

    void failCreation(QString error) { m_creationError = std::move(error); }
    void setTranscription(Script script) { *m_script = std::move(script); }

    [[nodiscard]] int creations() const { return int(m_configurations.size()); }
    [[nodiscard]] const QList<SpeechEngineConfiguration> &configurations() const { return m_configurations; }
    [[nodiscard]] const QList<QString> &transcribedPaths() const { return *m_paths; }
    [[nodiscard]] const QList<SpeechDecodingOptions> &decodingOptions() const { return *m_options; }

private:
    QString m_creationError;
    QList<SpeechEngineConfiguration> m_configurations;
    std::shared_ptr<Script> m_script = std::make_shared<Script>();
    std::shared_ptr<QList<QString>> m_paths = std::make_shared<QList<QString>>();
    std::shared_ptr<QList<SpeechDecodingOptions>> m_options = std::make_shared<QList<SpeechDecodingOptions>>();
};
