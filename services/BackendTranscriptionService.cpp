#include "services/BackendTranscriptionService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/AudioConversion.h"
#include "services/HttpExchange.h"
#include "services/Multipart.h"

#include <QElapsedTimer>
#include <QPointer>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcBackendSTT, "BackendSTT")

BackendTranscriptionService::BackendTranscriptionService(const AppEnvironment &env, std::chrono::milliseconds timeout,
                                                         QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
    , m_timeout(timeout)
{
}

void BackendTranscriptionService::setAccessToken(const QString &token)
{
    if (assignIfChanged(m_accessToken, token))
        Q_EMIT accessTokenChanged();
    setReady(!m_accessToken.isEmpty());
}

void BackendTranscriptionService::setProvider(const QString &provider)
{
    if (assignIfChanged(m_provider, provider))
        Q_EMIT providerChanged();
}

QCoro::Task<std::optional<TranscriptionResult>> BackendTranscriptionService::transcribe(QString wavPath)
{
    if (m_accessToken.isEmpty()) {
        qCCritical(lcBackendSTT, "No access token — cannot transcribe via backend");
        co_return std::nullopt;
    }
    const QString provider = m_provider;
    const QString accessToken = m_accessToken;
    const auto url = backendUrl(u"/transcribe?provider="_s + provider);
    if (!url) {
        qCCritical(lcBackendSTT, "Invalid backend transcribe URL");
        co_return std::nullopt;
    }
    const QPointer<BackendTranscriptionService> self(this);
    QElapsedTimer started;
    started.start();

    auto conversion = onBackgroundPool([wavPath] { return convertToFLAC(wavPath, lcBackendSTT()); });
    // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
    UploadAudio audio;
    audio = co_await conversion;
    if (!self)
        co_return std::nullopt;
    if (!audio.bytes) {
        qCCritical(lcBackendSTT, "Failed to read audio file at %s", qUtf8Printable(wavPath));
        co_return std::nullopt;
    }
    qCInfo(lcBackendSTT, "Audio for backend STT: %lldKB (%s, conversion: %lldms)", qint64(audio.bytes->size() / 1024),
           qUtf8Printable(audio.fileName), qint64(started.elapsed()));

    const QString boundary = newMultipartBoundary();
    QByteArray body;
    body.reserve(audio.bytes->size() + 512);
    appendMultipartFile(body, boundary, u"audio"_s, audio.fileName, audio.contentType, *audio.bytes);
    appendMultipartClose(body, boundary);

    QNetworkRequest request = makeRequest(*url, m_timeout.count());
    setBearerToken(request, accessToken);
    request.setRawHeader("Content-Type", multipartContentType(boundary));
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&m_network, request, "POST", body);

    TranscriptionResult result;
    result.latencySeconds = double(started.nsecsElapsed()) / 1e9;
    if (answer.failed()) {
        qCCritical(lcBackendSTT, "Backend STT request failed: %s", qUtf8Printable(answer.failure->description));
        result.error = answer.failure->description;
        co_return result;
    }
    if (!answer.isHttp()) {
        qCCritical(lcBackendSTT, "No HTTP response from backend transcribe");
        result.error = u"No response"_s;
        co_return result;
    }
    const int status = *answer.status;
    if (status == 402) {
        qCCritical(lcBackendSTT, "Insufficient credits (402) — backend STT blocked");
        result.error = u"Insufficient credits"_s;
        co_return result;
    }
    if (status != 200) {
        qCCritical(lcBackendSTT, "Backend STT returned %lld: %s", qint64(status),
                   qUtf8Printable(bodyTextForLog(answer.body, kLoggedBodyMaxChars)));
        result.error = u"HTTP "_s + QString::number(status);
        co_return result;
    }
    const auto object = jsonObjectFromBody(answer.body);
    const auto text = object ? jsonString(object->value(u"text"_s)) : std::nullopt;
    if (!text) {
        qCCritical(lcBackendSTT, "Failed to parse backend transcribe response");
        result.error = u"Parse error"_s;
        co_return result;
    }
    result.text = text->trimmed();
    qCInfo(lcBackendSTT, "[TIMING] Backend STT (%s): %ss — %lld chars", qUtf8Printable(provider),
           qUtf8Printable(formatSeconds(result.latencySeconds, 2)), perceivedLength(result.text));
    co_return result;
}
