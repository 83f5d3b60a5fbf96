#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"

#include <QNetworkAccessManager>

#include <chrono>

// Speech-to-text through the OpenAI transcription endpoint.
class OpenAITranscriptionService : public TranscriptionProvider
{
    Q_OBJECT
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)

public:
    // The endpoint is `env.openAiBaseUrl` followed by "/v1/audio/transcriptions".
    explicit OpenAITranscriptionService(const AppEnvironment &env,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                        QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return QStringLiteral("openai-gpt4o-transcribe"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("OpenAI gpt-4o-transcribe"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.003; }

    [[nodiscard]] QString apiKey() const { return m_apiKey; }
    void setApiKey(QString apiKey);
    // Readiness follows whether the API key is set; writing the key alone does not change it.
    [[nodiscard]] QCoro::Task<> refreshReadiness();

    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

    // Sent with every request so that the model transcribes rather than summarises.
    [[nodiscard]] static QString transcriptionPrompt();

Q_SIGNALS:
    void apiKeyChanged();

private:
    const AppEnvironment &m_env;
    std::chrono::milliseconds m_timeout;
    QString m_apiKey;
    QNetworkAccessManager m_network;
};
