#include "services/GroqTranscriptionService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/AudioConversion.h"
#include "services/CloudTranscription.h"
#include "services/HttpExchange.h"

#include <QElapsedTimer>
#include <QPointer>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcGroqSTT, "GroqSTT")

GroqTranscriptionService::GroqTranscriptionService(const AppEnvironment &env, std::chrono::milliseconds timeout,
                                                   QObject *parent)
    : ApiKeyTranscriptionProvider(env, timeout, parent)
{
}

QCoro::Task<std::optional<TranscriptionResult>> GroqTranscriptionService::transcribe(QString wavPath)
{
    if (apiKey().isEmpty()) {
        qCCritical(lcGroqSTT, "Groq API key not set");
        co_return std::nullopt;
    }
    const auto url = parseRequestUrl(environment().groqBaseUrl.toString() + u"/openai/v1/audio/transcriptions"_s);
    if (!url) {
        qCCritical(lcGroqSTT, "Invalid Groq endpoint");
        co_return std::nullopt;
    }
    const QPointer<GroqTranscriptionService> self(this);
    const QString key = apiKey();
    QElapsedTimer started;
    started.start();

    auto conversion = onBackgroundPool([wavPath] { return convertToFLAC(wavPath, lcGroqSTT()); });
    // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
    UploadAudio audio;
    audio = co_await conversion;
    if (!self)
        co_return std::nullopt;
    if (!audio.bytes) {
        qCCritical(lcGroqSTT, "Failed to read audio file");
        co_return std::nullopt;
    }
    qCInfo(lcGroqSTT, "Audio for Groq: %lldKB (%s, conversion: %lldms)", qint64(audio.bytes->size() / 1024),
           qUtf8Printable(audio.fileName), qint64(started.elapsed()));

    CloudTranscriptionUpload upload{.url = *url,
                                    .timeout = timeout(),
                                    .apiKey = key,
                                    .model = u"whisper-large-v3-turbo"_s,
                                    .prompt = std::nullopt,
                                    .fileName = audio.fileName,
                                    .contentType = audio.contentType,
                                    .audio = *audio.bytes};
    TranscriptionResult result;
    result = co_await postCloudTranscription(network(), std::move(upload), started, lcGroqSTT(), u"Groq"_s,
                                             u"Groq Whisper"_s);
    co_return result;
}
