#include "services/CloudTranscription.h"

#include "platform/Logging.h"
#include "services/Multipart.h"

using namespace Qt::StringLiterals;

TranscriptionResult readCloudTranscriptionAnswer(const HttpExchangeResult &answer, double latencySeconds,
                                                 const QLoggingCategory &category, const QString &service,
                                                 const QString &timingLabel)
{
    TranscriptionResult result;
    result.latencySeconds = latencySeconds;
    if (answer.failed()) {
        qCCritical(category, "%s request failed: %s", qUtf8Printable(service),
                   qUtf8Printable(answer.failure->description));
        result.error = answer.failure->description;
        return result;
    }
    const int status = answer.status.value_or(-1);
    if (status != 200) {
        qCCritical(category, "%s returned status %lld: %s", qUtf8Printable(service), qint64(status),
                   qUtf8Printable(bodyTextForLog(answer.body, kLoggedBodyMaxChars)));
        result.error = u"HTTP "_s + QString::number(status);
        return result;
    }
    const auto object = jsonObjectFromBody(answer.body);
    const auto text = object ? jsonString(object->value(u"text"_s)) : std::nullopt;
    if (!text) {
        qCCritical(category, "Failed to parse %s response", qUtf8Printable(service));
        result.error = u"Parse error"_s;
        return result;
    }
    result.text = text->trimmed();
    qCInfo(category, "[TIMING] %s: %ss — %lld chars", qUtf8Printable(timingLabel),
           qUtf8Printable(formatSeconds(latencySeconds, 2)), perceivedLength(result.text));
    return result;
}

QCoro::Task<TranscriptionResult> postCloudTranscription(QNetworkAccessManager *network,
                                                        CloudTranscriptionUpload upload, QElapsedTimer started,
                                                        const QLoggingCategory &category, QString service,
                                                        QString timingLabel)
{
    const QString boundary = newMultipartBoundary();
    QByteArray body;
    body.reserve(upload.audio.size() + 1024);
    appendMultipartField(body, boundary, u"model"_s, upload.model);
    appendMultipartField(body, boundary, u"response_format"_s, u"json"_s);
    appendMultipartField(body, boundary, u"language"_s, u"en"_s);
    if (upload.prompt)
        appendMultipartField(body, boundary, u"prompt"_s, *upload.prompt);
    appendMultipartFile(body, boundary, u"file"_s, upload.fileName, upload.contentType, upload.audio);
    appendMultipartClose(body, boundary);

    QNetworkRequest request = makeRequest(upload.url, upload.timeout.count());
    setBearerToken(request, upload.apiKey);
    request.setRawHeader("Content-Type", multipartContentType(boundary));
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(network, request, "POST", body);
    const double latency = double(started.nsecsElapsed()) / 1e9;
    co_return readCloudTranscriptionAnswer(answer, latency, category, service, timingLabel);
}

ApiKeyTranscriptionProvider::ApiKeyTranscriptionProvider(const AppEnvironment &env, std::chrono::milliseconds timeout,
                                                         QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
    , m_timeout(timeout)
{
}

void ApiKeyTranscriptionProvider::setApiKey(QString apiKey)
{
    if (assignIfChanged(m_apiKey, std::move(apiKey)))
        Q_EMIT apiKeyChanged();
}

QCoro::Task<> ApiKeyTranscriptionProvider::refreshReadiness()
{
    setReady(!m_apiKey.isEmpty());
    co_return;
}
