#include "services/OpenAITranscriptionService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/AudioConversion.h"
#include "services/CloudTranscription.h"
#include "services/HttpExchange.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcOpenAISTT, "OpenAISTT")


OpenAITranscriptionService::OpenAITranscriptionService(const AppEnvironment &env, std::chrono::milliseconds timeout,
                                                       QObject *parent)
    : ApiKeyTranscriptionProvider(env, timeout, parent)
{
}

QString OpenAITranscriptionService::transcriptionPrompt()
{
    return u"Transcribe exactly what is said, word for word. Do not omit, summarize, or shorten any part of the speech."_s;
}

QCoro::Task<std::optional<TranscriptionResult>> OpenAITranscriptionService::transcribe(QString wavPath)
{
    if (apiKey().isEmpty()) {
        qCCritical(lcOpenAISTT, "OpenAI API key not set");
        co_return std::nullopt;
    }
    const auto url = parseRequestUrl(environment().openAiBaseUrl.toString() + u"/v1/audio/transcriptions"_s);
    if (!url) {
        qCCritical(lcOpenAISTT, "Invalid OpenAI endpoint");
        co_return std::nullopt;
    }
    const QPointer<OpenAITranscriptionService> self(this);
    const QString key = apiKey();
    QElapsedTimer started;
    started.start();

    // The recording goes up as WAV: this service takes it unconverted.
    auto reading = onBackgroundPool([wavPath] { return readWholeFile(wavPath); });
    // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
    std::optional<QByteArray> wav;
    wav = co_await reading;
    if (!self)
        co_return std::nullopt;
    if (!wav) {
        qCCritical(lcOpenAISTT, "Failed to read audio file");
        co_return std::nullopt;
    }

    CloudTranscriptionUpload upload{.url = *url,
                                    .timeout = timeout(),
                                    .apiKey = key,
                                    .model = u"gpt-4o-transcribe"_s,
                                    .prompt = transcriptionPrompt(),
                                    .fileName = u"audio.wav"_s,
                                    .contentType = u"audio/wav"_s,
                                    .audio = *wav};
    TranscriptionResult result;
    result = co_await postCloudTranscription(network(), std::move(upload), started, lcOpenAISTT(), u"OpenAI"_s,
                                             u"OpenAI gpt-4o-transcribe"_s);
    co_return result;
}
