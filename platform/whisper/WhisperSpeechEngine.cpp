#include "platform/whisper/WhisperSpeechEngine.h"

#include "engine/Engine.h"
#include "platform/Async.h"
#include "platform/Logging.h"
#include "platform/whisper/ModelDownloader.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <mutex>

QUORVEL_LOGGING_CATEGORY(lcWhisperEngine, "WhisperEngine")

namespace {

namespace engine = quorvel::engine;

engine::DecodeOptions toEngineOptions(const SpeechDecodingOptions &options)
{
    engine::DecodeOptions decode;
    decode.language = options.language.toStdString();
    decode.task = options.task == SpeechDecodingOptions::Task::translate ? engine::Task::Translate
                                                                         : engine::Task::Transcribe;
    decode.temperature = options.temperature;
    decode.temperatureIncrement = options.temperatureIncrementOnFallback;
    decode.maxFallbacks = options.temperatureFallbackCount;
    decode.sampleLength = options.sampleLength;
    decode.topK = options.topK;
    decode.timestamps = !options.withoutTimestamps;
    decode.maxInitialTimestamp = options.maxInitialTimestamp;
    decode.windowClipTime = options.windowClipTime.value_or(0.0f);
    decode.suppressBlank = options.suppressBlank;
    decode.suppressTokens = options.suppressTokens;
    decode.compressionRatioThreshold = options.compressionRatioThreshold;
    decode.logProbThreshold = options.logProbThreshold;
    decode.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    decode.noSpeechThreshold = options.noSpeechThreshold;
    // Special tokens never reach the text, whatever `skipSpecialTokens` says: they would be pasted into the
    // user's document. Prompt and prefix tokens, word timestamps and clip ranges have no counterpart here.
    return decode;
}

// Sessions kept between transcriptions. A session's threads, its buffers (hundreds of megabytes on the large
// shapes, paged in on first use) and its threads' compiled matrix kernels cost a few hundred milliseconds to
// set up, which a dictation would otherwise pay after every recording. Transcriptions that overlap (a
// dictation while the Workbench runs) each take a session of their own; one idle session is kept.
class SessionShelf
{
public:
    SessionShelf(std::shared_ptr<const engine::Model> model, int threadCount)
        : m_model(std::move(model))
        , m_threadCount(threadCount)
    {
    }

    std::unique_ptr<engine::Session> take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_idle)
                return std::move(m_idle);
        }
        return std::make_unique<engine::Session>(m_model, m_threadCount);
    }

    void giveBack(std::unique_ptr<engine::Session> session)
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle)
            m_idle = std::move(session);
    }

private:
    std::shared_ptr<const engine::Model> m_model;
    int m_threadCount;
    std::mutex m_mutex;
    std::unique_ptr<engine::Session> m_idle;
};

class WhisperLoadedEngine final : public LoadedSpeechEngine
{
public:
    WhisperLoadedEngine(std::shared_ptr<const engine::Model> model, int threadCount, int fixedTokens)
        : m_sessions(std::make_shared<SessionShelf>(std::move(model), threadCount))
        , m_fixedTokens(fixedTokens)
    {
    }

    QCoro::Task<Transcription> transcribe(QString wavPath, SpeechDecodingOptions options, std::stop_token stop) override
    {
        auto decode = toEngineOptions(options);
        decode.fixedTokens = m_fixedTokens;
        // The shelf is shared with the task, so a transcription still running when the engine is dropped
        // finishes on its session.
        auto running = onBackgroundPool([sessions = m_sessions, path = wavPath.toStdString(), decode = std::move(decode), stop] {
            auto session = sessions->take();
            auto result = session->transcribeFile(path, decode, stop);
            sessions->giveBack(std::move(session));
            return result;
        });
        auto result = co_await running;
        if (!result.ok())
            co_return Transcription{std::nullopt, QString::fromStdString(result.error().message),
                                    result.error().code == engine::ErrorCode::Cancelled};
        const auto &timings = result.value().timings;
        qCDebug(lcWhisperEngine, "mel %.3f s, encoder %.3f s, decoder %.3f s (%d windows, %d fallbacks, %d tokens)",
                timings.mel.count(), timings.encode.count(), timings.decode.count(), timings.windows, timings.fallbacks,
                timings.sampledTokens);
        QStringList texts;
        for (const auto &segment : result.value().segments)
            texts << QString::fromStdString(segment.text);
        co_return Transcription{texts, {}};
    }

private:
    std::shared_ptr<SessionShelf> m_sessions;
    int m_fixedTokens;
};

} // namespace

WhisperSpeechEngine::WhisperSpeechEngine(ModelDownloader *downloader, int threadCount, SourceTable sources)
    : m_downloader(downloader)
    , m_threadCount(threadCount)
    , m_sources(sources ? std::move(sources) : SourceTable(&ModelDownloader::sourceForVariant))
{
}

QCoro::Task<SpeechEngine::Creation> WhisperSpeechEngine::createEngine(SpeechEngineConfiguration configuration)
{
    const auto source = m_sources(configuration.modelVariant);
    if (!source)
        co_return Creation{nullptr, QStringLiteral("Unknown model variant %1").arg(configuration.modelVariant), {}};
    const SpeechModelLocation location{source->fileName, m_downloader->fileUrl(*source), m_downloader->pathFor(*source)};
    if (!configuration.download && QFileInfo(location.localPath).size() != source->size)
        co_return Creation{nullptr, QStringLiteral("Model %1 is not downloaded").arg(source->fileName), location};

    const auto fileName = source->fileName;
    auto lastPercent = std::make_shared<int>(-1);
    auto progress = [fileName, lastPercent, verbose = configuration.verbose,
                     report = std::move(configuration.downloadProgress)](qint64 received, qint64 total) {
        const int percent = total > 0 ? int(received * 100 / total) : 0;
        if (verbose && percent / 10 != *lastPercent / 10)
            qCInfo(lcWhisperEngine, "Downloading %s: %d%%", qPrintable(fileName), percent);
        *lastPercent = percent;
        if (report)
            report(received, total);
    };
    ModelDownloader::Outcome outcome;
    outcome = co_await m_downloader->ensureModel(*source, std::move(progress));
    if (!outcome.path)
        co_return Creation{nullptr, outcome.error, location};
    Creation creation;
    creation = co_await loadModelFile(*outcome.path);
    creation.model = location;
    // The variant's name is the configuration's, and its size is not the file's (large-v3_turbo_954MB is an
    // 874 MB file): the log says which file it is.
    if (creation.engine) {
        qCInfo(lcWhisperEngine, "Speech model %s: the file %s (%s)", qUtf8Printable(configuration.modelVariant),
               qUtf8Printable(*outcome.path),
               qUtf8Printable(QLocale::c().formattedDataSize(QFileInfo(*outcome.path).size(), 0,
                                                             QLocale::DataSizeSIFormat)));
    }
    co_return creation;
}

QCoro::Task<SpeechEngine::Creation> WhisperSpeechEngine::loadModelFile(QString path)
{
    // Loading reads and converts every weight once, so the first dictation pays no warm-up.
    auto loading = onBackgroundPool([file = path.toStdString()] { return engine::loadModel(file); });
    auto loaded = co_await loading;
    if (!loaded.ok())
        co_return Creation{nullptr, QString::fromStdString(loaded.error().message), {}};
    qCInfo(lcWhisperEngine, "%s", engine::describeKernels(*loaded.value()).c_str());
    co_return Creation{std::make_shared<WhisperLoadedEngine>(std::move(loaded).value(), m_threadCount, m_fixedTokens), {}, {}};
}
