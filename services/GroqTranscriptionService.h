#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"

#include <QNetworkAccessManager>

#include <chrono>

// Speech-to-text through the Whisper-compatible cloud endpoint (used by the Workbench).
class GroqTranscriptionService : public TranscriptionProvider
{
    Q_OBJECT
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)

public:
    // The endpoint is `env.groqBaseUrl` followed by "/openai/v1/audio/transcriptions".
    explicit GroqTranscriptionService(const AppEnvironment &env,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                      QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return QStringLiteral("groq-whisper"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("Groq Whisper"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.000335; }

    [[nodiscard]] QString apiKey() const { return m_apiKey; }
    void setApiKey(QString apiKey);
    // Readiness follows whether the API key is set; writing the key alone does not change it.
    [[nodiscard]] QCoro::Task<> refreshReadiness();

    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

Q_SIGNALS:
    void apiKeyChanged();

private:
    const AppEnvironment &m_env;
    std::chrono::milliseconds m_timeout;
    QString m_apiKey;
    QNetworkAccessManager m_network;
};
