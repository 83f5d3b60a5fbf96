#include "services/GroqTranscriptionService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/AudioConversion.h"
#include "services/CloudTranscriptionAnswer.h"
#include "services/HttpExchange.h"
#include "services/Multipart.h"

#include <QElapsedTimer>
#include <QPointer>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcGroqSTT, "GroqSTT")

GroqTranscriptionService::GroqTranscriptionService(const AppEnvironment &env, std::chrono::milliseconds timeout,
                                                   QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
    , m_timeout(timeout)
{
}

void GroqTranscriptionService::setApiKey(QString apiKey)
{
    if (assignIfChanged(m_apiKey, std::move(apiKey)))
        Q_EMIT apiKeyChanged();
}

QCoro::Task<> GroqTranscriptionService::refreshReadiness()
{
    setReady(!m_apiKey.isEmpty());
    co_return;
}

QCoro::Task<std::optional<TranscriptionResult>> GroqTranscriptionService::transcribe(QString wavPath)
{
    if (m_apiKey.isEmpty()) {
        qCCritical(lcGroqSTT, "Groq API key not set");
        co_return std::nullopt;
    }
    const auto url = parseRequestUrl(m_env.groqBaseUrl.toString() + u"/openai/v1/audio/transcriptions"_s);
    if (!url) {
        qCCritical(lcGroqSTT, "Invalid Groq endpoint");
        co_return std::nullopt;
    }
    const QPointer<GroqTranscriptionService> self(this);
    const QString apiKey = m_apiKey;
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

    const QString boundary = newMultipartBoundary();
    QByteArray body;
    body.reserve(audio.bytes->size() + 1024);
    appendMultipartField(body, boundary, u"model"_s, u"whisper-large-v3-turbo"_s);
    appendMultipartField(body, boundary, u"response_format"_s, u"json"_s);
    appendMultipartField(body, boundary, u"language"_s, u"en"_s);
    appendMultipartFile(body, boundary, u"file"_s, audio.fileName, audio.contentType, *audio.bytes);
    appendMultipartClose(body, boundary);

    QNetworkRequest request = makeRequest(*url, m_timeout.count());
    setBearerToken(request, apiKey);
    request.setRawHeader("Content-Type", multipartContentType(boundary));
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&m_network, request, "POST", body);
    const double latency = double(started.nsecsElapsed()) / 1e9;
    co_return readCloudTranscriptionAnswer(answer, latency, lcGroqSTT(), u"Groq"_s, u"Groq Whisper"_s);
}
