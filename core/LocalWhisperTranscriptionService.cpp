#include "core/LocalWhisperTranscriptionService.h"

#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/SpeechEngine.h"

#include <QPointer>

#include <utility>

#include <qcoro/qcorosignal.h>

QUORVEL_LOGGING_CATEGORY(lcLocalWhisper, "LocalWhisperSTT")

LocalWhisperTranscriptionService::LocalWhisperTranscriptionService(const AppEnvironment &env, QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
    , m_waitingProvider(std::make_unique<WaitingWhisperTranscription>(*this))
{
}

LocalWhisperTranscriptionService::~LocalWhisperTranscriptionService()
{
    // Whoever waits for these texts is going too; without the stop, quitting would wait for the engine to
    // finish a run that nobody reads (seconds on a long Workbench recording).
    m_closing = true;
    m_dictationRuns.request_stop();
    m_waitingRuns.request_stop();
}

SpeechDecodingOptions LocalWhisperTranscriptionService::decodingOptions()
{
    // The options' defaults are this service's values: transcribe English, temperature 0 with up to five
    // +0.2 fallbacks, 224 tokens, top-k 5, thresholds 2.4 / -1.0 / -1.5 / 0.6, window clip 1.0 s.
    return SpeechDecodingOptions{};
}

void LocalWhisperTranscriptionService::setDownloading(bool downloading)
{
    assertGuiThread();
    if (assignIfChanged(m_isDownloading, downloading))
        Q_EMIT isDownloadingChanged();
}

void LocalWhisperTranscriptionService::setDownloadProgress(qint64 received, qint64 total)
{
    assertGuiThread();
    const auto permille = [](qint64 part, qint64 whole) { return whole > 0 ? part * 1000 / whole : -1; };
    const bool visible = total != m_downloadTotalBytes || received == total
                         || permille(received, total) != permille(m_downloadedBytes, m_downloadTotalBytes);
    m_downloadedBytes = received;
    m_downloadTotalBytes = total;
    if (visible)
        Q_EMIT downloadProgressChanged();
}

void LocalWhisperTranscriptionService::setLoadError(const QString &error)
{
    assertGuiThread();
    if (assignIfChanged(m_loadError, error))
        Q_EMIT loadErrorChanged();
}

QCoro::Task<> LocalWhisperTranscriptionService::loadModel()
{
    if (isReady())
        co_return;
    QPointer<LocalWhisperTranscriptionService> self(this);
    if (m_loadInFlight) {
        // The start-up can run twice on a first launch; the second caller waits for the first load.
        co_await qCoro(this, &LocalWhisperTranscriptionService::loadFinished);
        co_return;
    }
    m_loadInFlight = true;
    setLoadError({});
    setDownloadProgress(0, 0);
    setDownloading(true);

    const QString variant = QString::fromLatin1(kModelVariant);
    printConsoleLine(QStringLiteral("[LocalWhisper] Starting model load (%1)...").arg(variant));
    qCInfo(lcLocalWhisper, "LocalWhisper: starting model load (%s)...", kModelVariant);

    SpeechEngine::Creation creation;
    if (m_env.speechEngine) {
        SpeechEngineConfiguration configuration;
        configuration.modelVariant = variant;
        configuration.verbose = true;
        configuration.prewarm = true;
        configuration.download = true;
        configuration.downloadProgress = [self](qint64 received, qint64 total) {
            if (self)
                self->setDownloadProgress(received, total);
        };
        creation = co_await m_env.speechEngine->createEngine(configuration);
    } else {
        creation.error = QStringLiteral("No speech engine on this system");
    }
    if (!self)
        co_return;

    m_modelLocation = creation.model;
    if (creation.engine) {
        m_engine = std::move(creation.engine);
        Q_EMIT engineChanged();
        setReady(true);
        setDownloading(false);
        printConsoleLine(QStringLiteral("[LocalWhisper] Model loaded successfully!"));
        qCInfo(lcLocalWhisper, "LocalWhisper loaded successfully: %s", kModelVariant);
    } else {
        printConsoleLine(QStringLiteral("[LocalWhisper] LOAD FAILED: ") + creation.error);
        qCCritical(lcLocalWhisper, "LocalWhisper load failed: %s", qUtf8Printable(creation.error));
        setReady(false);
        setDownloading(false);
        setLoadError(creation.error.isEmpty() ? QStringLiteral("The speech model could not be loaded") : creation.error);
    }
    m_loadInFlight = false;
    Q_EMIT loadFinished();
}

QCoro::Task<LocalWhisperTranscriptionService::Attempt> LocalWhisperTranscriptionService::runEngine(QString wavPath,
                                                                                                 std::stop_token stop)
{
    const std::shared_ptr<LoadedSpeechEngine> engine = m_engine; // read once; lives through the run
    if (!engine) {
        qCCritical(lcLocalWhisper, "LocalWhisper not loaded — cannot transcribe");
        co_return Attempt{};
    }
    Clock *clock = m_env.clock;
    const auto started = clock->monotonicNow();
    LoadedSpeechEngine::Transcription outcome;
    outcome = co_await engine->transcribe(wavPath, decodingOptions(), stop);
    if (outcome.stopped)
        co_return Attempt{std::nullopt, true};
    if (!outcome.texts) {
        qCCritical(lcLocalWhisper, "LocalWhisper transcription failed: %s", qUtf8Printable(outcome.error));
        co_return Attempt{};
    }
    // Joined first, then only the ends trimmed: blanks inside a text stay.
    const QString text = outcome.texts->join(u' ').trimmed();
    const double latency = Clock::secondsBetween(started, clock->monotonicNow());
    qCInfo(lcLocalWhisper, "[TIMING] LocalWhisper STT: %ss — %lld chars", qPrintable(formatSeconds(latency, 2)),
           perceivedLength(text));
    co_return Attempt{TranscriptionResult{text, latency, std::nullopt}, false};
}

QCoro::Task<std::optional<TranscriptionResult>> LocalWhisperTranscriptionService::transcribe(QString wavPath)
{
    QPointer<LocalWhisperTranscriptionService> self(this);
    ++m_dictationsRunning;
    // Waiting runs give the cores back at once; they start over when the dictations are done.
    std::exchange(m_waitingRuns, std::stop_source()).request_stop();
    Attempt attempt;
    attempt = co_await runEngine(wavPath, m_dictationRuns.get_token());
    if (self && --m_dictationsRunning == 0)
        Q_EMIT dictationsFinished();
    co_return attempt.result;
}

QCoro::Task<std::optional<TranscriptionResult>> LocalWhisperTranscriptionService::transcribeWhenIdle(QString wavPath)
{
    QPointer<LocalWhisperTranscriptionService> self(this);
    for (;;) {
        while (m_dictationsRunning > 0) {
            co_await qCoro(this, &LocalWhisperTranscriptionService::dictationsFinished);
            if (!self || m_closing)
                co_return std::nullopt;
        }
        Attempt attempt;
        attempt = co_await runEngine(wavPath, m_waitingRuns.get_token());
        if (!self)
            co_return std::nullopt;
        if (!attempt.stopped)
            co_return attempt.result;
        if (m_closing)
            co_return std::nullopt;
        qCInfo(lcLocalWhisper, "LocalWhisper: a waiting transcription gave way to a dictation");
    }
}

WaitingWhisperTranscription::WaitingWhisperTranscription(LocalWhisperTranscriptionService &service)
    : m_service(service)
{
    setReady(service.isReady());
    connect(&service, &TranscriptionProvider::isReadyChanged, this, [this] { setReady(m_service.isReady()); });
}

QString WaitingWhisperTranscription::modelId() const
{
    return m_service.modelId();
}

QString WaitingWhisperTranscription::modelName() const
{
    return m_service.modelName();
}

double WaitingWhisperTranscription::estimatedCostPerDictation() const
{
    return m_service.estimatedCostPerDictation();
}

QCoro::Task<std::optional<TranscriptionResult>> WaitingWhisperTranscription::transcribe(QString wavPath)
{
    return m_service.transcribeWhenIdle(std::move(wavPath));
}
