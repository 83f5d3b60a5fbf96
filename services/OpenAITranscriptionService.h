#pragma once

#include "services/CloudTranscription.h"

#include <chrono>

// Speech-to-text through the OpenAI transcription endpoint.
class OpenAITranscriptionService : public ApiKeyTranscriptionProvider
{
    Q_OBJECT

public:
    // The endpoint is `env.openAiBaseUrl` followed by "/v1/audio/transcriptions".
    explicit OpenAITranscriptionService(const AppEnvironment &env,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                        QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return QStringLiteral("openai-gpt4o-transcribe"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("OpenAI gpt-4o-transcribe"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.003; }

    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

    // Sent with every request so that the model transcribes rather than summarises.
    [[nodiscard]] static QString transcriptionPrompt();
};
