#include "services/HttpExchange.h"

#include "core/Config.h"

#include <QStringDecoder>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
} // namespace

QCoro::Task<HttpExchangeResult> sendHttpRequest(QNetworkAccessManager *network, QNetworkRequest request,
                                                QByteArray method, QByteArray body)
{
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        network->sendCustomRequest(request, method, body));
    co_await reply.get();

    HttpExchangeResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // An HTTP answer, whatever its status: Qt flags 4xx/5xx as errors too, but they are answers.
        result.status = status.toInt();
        result.body = reply->readAll();
    } else if (reply->error() != QNetworkReply::NoError) {
        result.failure = classifyReplyFailure(*reply);
    } else {
        result.body = reply->readAll();
    }
    co_return result;
}

QNetworkRequest makeRequest(const QUrl &url, qint64 timeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(int(std::clamp<qint64>(timeoutMs, 1, std::numeric_limits<int>::max())));
    return request;
}

std::optional<QUrl> parseRequestUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    return url;
}

std::optional<QUrl> backendUrl(const QString &pathAndQuery)
{
    return parseRequestUrl(configValue(u"BACKEND_URL_PRODUCTION"_s).value_or(QString()) + pathAndQuery);
}

QString bodyTextForLog(const QByteArray &body, qsizetype maxChars)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(body);
    if (decoder.hasError())
        return u"no body"_s;
    if (text.size() > maxChars) {
        qsizetype cut = maxChars;
        if (cut > 0 && text.at(cut - 1).isHighSurrogate())
            --cut; // never split a surrogate pair
        text.truncate(cut);
    }
    return text;
}
