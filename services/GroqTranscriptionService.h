#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"

// Speech-to-text through the Whisper-compatible cloud endpoint (used by the Workbench).
class GroqTranscriptionService : public TranscriptionProvider
{
    Q_OBJECT
public:
    explicit GroqTranscriptionService(const AppEnvironment &env, QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return QStringLiteral("groq-whisper"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("Groq Whisper"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.000335; }

    [[nodiscard]] QString apiKey() const { return m_apiKey; }
    void setApiKey(QString apiKey) { m_apiKey = std::move(apiKey); }
    // Readiness follows whether the API key is set.
    [[nodiscard]] QCoro::Task<> refreshReadiness();

    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

private:
    const AppEnvironment &m_env;
    QString m_apiKey;
};
