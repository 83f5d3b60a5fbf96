#include "services/OpenAITranscriptionService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/CloudTranscriptionAnswer.h"
#include "services/HttpExchange.h"
#include "services/Multipart.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcOpenAISTT, "OpenAISTT")

namespace {

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

OpenAITranscriptionService::OpenAITranscriptionService(const AppEnvironment &env, std::chrono::milliseconds timeout,
                                                       QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
    , m_timeout(timeout)
{
}

QString OpenAITranscriptionService::transcriptionPrompt()
{
    return u"Transcribe exactly what is said, word for word. Do not omit, summarize, or shorten any part of the speech."_s;
}

void OpenAITranscriptionService::setApiKey(QString apiKey)
{
    if (assignIfChanged(m_apiKey, std::move(apiKey)))
        Q_EMIT apiKeyChanged();
}

QCoro::Task<> OpenAITranscriptionService::refreshReadiness()
{
    setReady(!m_apiKey.isEmpty());
    co_return;
}

QCoro::Task<std::optional<TranscriptionResult>> OpenAITranscriptionService::transcribe(QString wavPath)
{
    if (m_apiKey.isEmpty()) {
        qCCritical(lcOpenAISTT, "OpenAI API key not set");
        co_return std::nullopt;
    }
    const auto url = parseRequestUrl(m_env.openAiBaseUrl.toString() + u"/v1/audio/transcriptions"_s);
    if (!url) {
        qCCritical(lcOpenAISTT, "Invalid OpenAI endpoint");
        co_return std::nullopt;
    }
    const QPointer<OpenAITranscriptionService> self(this);
    const QString apiKey = m_apiKey;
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

    const QString boundary = newMultipartBoundary();
    QByteArray body;
    body.reserve(wav->size() + 1024);
    appendMultipartField(body, boundary, u"model"_s, u"gpt-4o-transcribe"_s);
    appendMultipartField(body, boundary, u"response_format"_s, u"json"_s);
    appendMultipartField(body, boundary, u"language"_s, u"en"_s);
    appendMultipartField(body, boundary, u"prompt"_s, transcriptionPrompt());
    appendMultipartFile(body, boundary, u"file"_s, u"audio.wav"_s, u"audio/wav"_s, *wav);
    appendMultipartClose(body, boundary);

    QNetworkRequest request = makeRequest(*url, m_timeout.count());
    setBearerToken(request, apiKey);
    request.setRawHeader("Content-Type", multipartContentType(boundary));
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&m_network, request, "POST", body);
    const double latency = double(started.nsecsElapsed()) / 1e9;
    co_return readCloudTranscriptionAnswer(answer, latency, lcOpenAISTT(), u"OpenAI"_s,
                                           u"OpenAI gpt-4o-transcribe"_s);
}
