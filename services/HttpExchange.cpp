#include "services/HttpExchange.h"

#include "core/Config.h"
#include "platform/NetworkLimits.h"

#include <QJsonDocument>
#include <QPointer>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Deletes the reply later, unless its manager has deleted it already.
struct ReplyOwner {
    QPointer<QNetworkReply> reply;
    ~ReplyOwner()
    {
        if (reply)
            reply->deleteLater();
    }
};

// Connection-level errors (refused, closed, time-out, cancelled, TLS, ...) end an exchange even when response
// headers had arrived already: the answer is incomplete. Qt's other error codes mirror HTTP statuses (or come
// without any answer at all), and a reply with a status is then an answer like any other.
bool isConnectionError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return code >= 1 && code <= 99;
}
} // namespace

QCoro::Task<HttpExchangeResult> sendHttpRequest(QNetworkAccessManager *network, QNetworkRequest request,
                                                QByteArray method, QByteArray body, qint64 maxAnswerBytes)
{
    const ReplyOwner owner{network->sendCustomRequest(request, method, body)};
    const QPointer<QNetworkReply> &reply = owner.reply;
    const QPointer<ReplyLimits> limits = ReplyLimits::watch(reply, body.size(), maxAnswerBytes);
    co_await reply.data();

    HttpExchangeResult result;
    if (!reply) {
        // The manager went away with its replies (its owner was destroyed mid-request).
        result.failure = classifyNetworkError(QNetworkReply::OperationCanceledError, QString(), CancelCause::Caller);
        co_return result;
    }
    if (exceededLimit(limits) == ReplyLimits::Exceeded::AnswerSize) {
        // Counted as the bad server response it is; the body read so far is dropped unread.
        result.failure = classifyNetworkError(QNetworkReply::UnknownContentError,
                                              u"The answer is larger than %1 bytes."_s.arg(maxAnswerBytes));
        co_return result;
    }
    // Past the whole-request deadline the reply was aborted, which reads as the time-out it is.
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isConnectionError(error) || (!status.isValid() && error != QNetworkReply::NoError)) {
        result.failure = classifyReplyFailure(*reply);
        co_return result;
    }
    if (status.isValid())
        result.status = status.toInt();
    result.body = reply->readAll();
    co_return result;
}

QNetworkRequest makeRequest(const QUrl &url, qint64 timeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(int(std::clamp<qint64>(timeoutMs, 1, std::numeric_limits<int>::max())));
    followRedirectsWithinOrigin(request);
    return request;
}

void setBearerToken(QNetworkRequest &request, const QString &token)
{
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
}

QNetworkRequest hostedRequest(const QUrl &url, std::chrono::milliseconds timeout, const QString &accessToken,
                              const QString &publicKey)
{
    QNetworkRequest request = makeRequest(url, timeout.count());
    setBearerToken(request, accessToken);
    request.setRawHeader("apikey", publicKey.toUtf8());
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
    if (text.size() <= maxChars)
        return text;
    // Count user-perceived characters, so that no character is cut in half.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    qsizetype end = 0;
    while (characters < maxChars) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++characters;
    }
    text.truncate(end);
    return text;
}

std::optional<QJsonObject> jsonObjectFromBody(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 is the first double past the signed 64-bit range.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

std::optional<double> jsonNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> jsonString(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}
