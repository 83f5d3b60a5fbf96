#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"
#include "platform/SpeechEngine.h"

#include <memory>
#include <stop_token>

class LocalWhisperTranscriptionService;

// The same engine as a provider for work that can wait (the Workbench's comparisons): its transcriptions
// go through LocalWhisperTranscriptionService::transcribeWhenIdle. Ready when the service is.
class WaitingWhisperTranscription final : public TranscriptionProvider
{
    Q_OBJECT
public:
    explicit WaitingWhisperTranscription(LocalWhisperTranscriptionService &service);

    [[nodiscard]] QString modelId() const override;
    [[nodiscard]] QString modelName() const override;
    [[nodiscard]] double estimatedCostPerDictation() const override;
    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

private:
    LocalWhisperTranscriptionService &m_service;
};


// The on-device speech-to-text provider: at start-up the engine finds or downloads one fixed Whisper model
// and loads it; afterwards recordings are transcribed with fixed decoding options.
class LocalWhisperTranscriptionService : public TranscriptionProvider
{
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(qint64 downloadedBytes READ downloadedBytes NOTIFY downloadProgressChanged)
    Q_PROPERTY(qint64 downloadTotalBytes READ downloadTotalBytes NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)

public:
    static constexpr const char *kModelVariant = "large-v3_turbo_954MB";

    explicit LocalWhisperTranscriptionService(const AppEnvironment &env, QObject *parent = nullptr);
    // Stops every transcription under way (quitting never waits for one): each ends at the engine's next
    // check with no result, and none starts over.
    ~LocalWhisperTranscriptionService() override;

    [[nodiscard]] QString modelId() const override { return QStringLiteral("whisper-local"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("Whisper Large v3 Turbo (local)"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.0; }
    [[nodiscard]] bool isDownloading() const { return m_isDownloading; }
    [[nodiscard]] bool hasEngine() const { return m_engine != nullptr; }

    // The model file's download while a load runs: bytes so far and the full size, 0 of 0 until the
    // engine reports them. Observers hear of every tenth of a percent, not of every packet.
    [[nodiscard]] qint64 downloadedBytes() const { return m_downloadedBytes; }
    [[nodiscard]] qint64 downloadTotalBytes() const { return m_downloadTotalBytes; }
    // Why the last load failed; empty while a load runs and after one succeeded.
    [[nodiscard]] QString loadError() const { return m_loadError; }
    // The model file the last load wanted, when the engine said which.
    [[nodiscard]] std::optional<SpeechModelLocation> modelLocation() const { return m_modelLocation; }

    // Loads the model at most once per process; a call while a load is under way waits for that load.
    [[nodiscard]] QCoro::Task<> loadModel();
    // A dictation's transcription: it goes first. Transcriptions that can wait are stopped when it starts.
    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;
    // A transcription that gives way to dictations: it starts only while no dictation is transcribed, and
    // one that a dictation interrupts starts over once no dictation is left. Its latency is that of the
    // attempt that finished.
    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribeWhenIdle(QString wavPath);
    // This service as a provider whose transcriptions wait for dictations.
    [[nodiscard]] TranscriptionProvider &waitingProvider() { return *m_waitingProvider; }

    // The options every transcription is decoded with.
    [[nodiscard]] static SpeechDecodingOptions decodingOptions();

Q_SIGNALS:
    void isDownloadingChanged();
    void engineChanged();
    void loadFinished();
    void downloadProgressChanged();
    void loadErrorChanged();
    void dictationsFinished();

private:
    struct Attempt {
        std::optional<TranscriptionResult> result;
        bool stopped = false;
    };
    [[nodiscard]] QCoro::Task<Attempt> runEngine(QString wavPath, std::stop_token stop);

    void setDownloading(bool downloading);
    void setDownloadProgress(qint64 received, qint64 total);
    void setLoadError(const QString &error);

    const AppEnvironment &m_env;
    bool m_isDownloading = false;
    bool m_loadInFlight = false;
    qint64 m_downloadedBytes = 0;
    qint64 m_downloadTotalBytes = 0;
    QString m_loadError;
    std::optional<SpeechModelLocation> m_modelLocation;
    std::shared_ptr<LoadedSpeechEngine> m_engine;
    int m_dictationsRunning = 0;
    std::stop_source m_dictationRuns; // stopped when the service goes
    std::stop_source m_waitingRuns;   // stopped and replaced when a dictation starts, stopped when the service goes
    bool m_closing = false;
    std::unique_ptr<WaitingWhisperTranscription> m_waitingProvider;
};
