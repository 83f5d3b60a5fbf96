#pragma once

#include "platform/NetworkLimits.h"
#include "services/NetworkErrors.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

// How one request ended: the exchange failed (no answer at all), or an answer arrived, which is an HTTP
// response when it carries a status (a non-HTTP scheme answers without one).
struct HttpExchangeResult {
    std::optional<NetworkFailure> failure;
    std::optional<int> status;
    QByteArray body;

    [[nodiscard]] bool failed() const { return failure.has_value(); }
    [[nodiscard]] bool isHttp() const { return !failure && status.has_value(); }
};

// Sends one request through `network` (which must outlive the call) and awaits its end on the calling
// thread's event loop. The reply is deleted later. `method` is "GET", "POST", ...; the body is sent as is.
// Beyond the request's transfer time-out the exchange ends as a time-out at its whole-request deadline
// (platform/NetworkLimits.h), and as a failure when the answer grows past `maxAnswerBytes`.
[[nodiscard]] QCoro::Task<HttpExchangeResult> sendHttpRequest(QNetworkAccessManager *network,
                                                              QNetworkRequest request, QByteArray method,
                                                              QByteArray body,
                                                              qint64 maxAnswerBytes = kMaxJsonAnswerBytes);

// A network manager owned by one call of a stateless client for as long as the call runs. It is deleted
// later, never inside the reply's own finished() signal, in which the coroutine resumes.
struct DeleteLaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};
using CallNetwork = std::unique_ptr<QNetworkAccessManager, DeleteLaterDeleter>;

// A request with the default cache policy, a transfer time-out of `timeoutMs` (the longest silence), and
// redirects followed only within the request's origin, so that no credential reaches another host.
[[nodiscard]] QNetworkRequest makeRequest(const QUrl &url, qint64 timeoutMs);

// Sets "Authorization: Bearer <token>", replacing any earlier one (a retry with a refreshed token).
void setBearerToken(QNetworkRequest &request, const QString &token);

// A request to the hosted project's REST and storage endpoints: the user's token as bearer and the project's
// public key as "apikey".
[[nodiscard]] QNetworkRequest hostedRequest(const QUrl &url, std::chrono::milliseconds timeout,
                                            const QString &accessToken, const QString &publicKey);

// The product backend's URL for an endpoint: the configured base text ("BACKEND_URL_PRODUCTION") followed by
// `pathAndQuery` unchanged, no separator added or removed; no value when the text is not a valid URL.
[[nodiscard]] std::optional<QUrl> backendUrl(const QString &pathAndQuery);

// A URL made from plain text concatenation; no value unless it parses as an absolute http(s) URL with a host.
[[nodiscard]] std::optional<QUrl> parseRequestUrl(const QString &text);

// The body of a rejected answer as log lines show it: the UTF-8 text, "no body" when the bytes are not valid
// UTF-8, cut to at most `maxChars` characters.
[[nodiscard]] QString bodyTextForLog(const QByteArray &body, qsizetype maxChars);

// The cap for answer bodies in log lines that name no cap of their own: keeps one huge error page from
// flooding the log.
inline constexpr qsizetype kLoggedBodyMaxChars = 1000;

// Optional fields of a request body: the key is left out, not sent as null, when there is no value.
template<typename T>
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, *value);
}

// Answers are read by key, each value taken only when it has the expected type.
// The body parsed as a JSON object; no value for anything else (not JSON, an array, ...).
[[nodiscard]] std::optional<QJsonObject> jsonObjectFromBody(const QByteArray &body);
// A JSON number without a fractional part that fits a signed 64-bit integer.
[[nodiscard]] std::optional<qint64> jsonInteger(const QJsonValue &value);
// Any JSON number.
[[nodiscard]] std::optional<double> jsonNumber(const QJsonValue &value);
[[nodiscard]] std::optional<QString> jsonString(const QJsonValue &value);
