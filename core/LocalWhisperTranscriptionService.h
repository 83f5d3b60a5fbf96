#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"

#include <memory>

class LoadedSpeechEngine;
struct SpeechDecodingOptions;

// The on-device speech-to-text provider: at start-up the engine finds or downloads one fixed Whisper model
// and loads it; afterwards recordings are transcribed with fixed decoding options.
class LocalWhisperTranscriptionService : public TranscriptionProvider
{
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)

public:
    static constexpr const char *kModelVariant = "large-v3_turbo_954MB";

    explicit LocalWhisperTranscriptionService(const AppEnvironment &env, QObject *parent = nullptr);
    ~LocalWhisperTranscriptionService() override;

    [[nodiscard]] QString modelId() const override { return QStringLiteral("whisper-local"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("Whisper Large v3 Turbo (local)"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.0; }
    [[nodiscard]] bool isDownloading() const { return m_isDownloading; }
    [[nodiscard]] bool hasEngine() const { return m_engine != nullptr; }

    // Loads the model at most once per process; a call while a load is under way waits for that load.
    [[nodiscard]] QCoro::Task<> loadModel();
    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

    // The options every transcription is decoded with.
    [[nodiscard]] static SpeechDecodingOptions decodingOptions();

Q_SIGNALS:
    void isDownloadingChanged();
    void engineChanged();
    void loadFinished();

private:
    void setDownloading(bool downloading);

    const AppEnvironment &m_env;
    bool m_isDownloading = false;
    bool m_loadInFlight = false;
    std::shared_ptr<LoadedSpeechEngine> m_engine;
};
