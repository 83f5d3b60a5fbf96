#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"

// The on-device speech-to-text provider: loads one Whisper model at start-up and transcribes recordings.
class LocalWhisperTranscriptionService : public TranscriptionProvider
{
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)

public:
    explicit LocalWhisperTranscriptionService(const AppEnvironment &env, QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return QStringLiteral("whisper-local"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("Whisper Large v3 Turbo (local)"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.0; }
    [[nodiscard]] bool isDownloading() const { return m_isDownloading; }

    [[nodiscard]] QCoro::Task<> loadModel();
    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

Q_SIGNALS:
    void isDownloadingChanged();

private:
    const AppEnvironment &m_env;
    bool m_isDownloading = false;
};
