#pragma once

#include "services/CloudTranscription.h"

#include <chrono>

// Speech-to-text through the Whisper-compatible cloud endpoint (used by the Workbench).
class GroqTranscriptionService : public ApiKeyTranscriptionProvider
{
    Q_OBJECT

public:
    // The endpoint is `env.groqBaseUrl` followed by "/openai/v1/audio/transcriptions".
    explicit GroqTranscriptionService(const AppEnvironment &env,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                      QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return QStringLiteral("groq-whisper"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("Groq Whisper"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.000335; }

    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;
};
