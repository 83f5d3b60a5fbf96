#include "services/BackendAPIService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/HttpExchange.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcBackendAPI, "BackendAPI")

namespace {

QNetworkRequest backendRequest(const QUrl &url, std::chrono::milliseconds timeout, const QString &accessToken)
{
    QNetworkRequest request = makeRequest(url, timeout.count());
    setBearerToken(request, accessToken);
    return request;
}

void setJsonContentType(QNetworkRequest &request)
{
    request.setRawHeader("Content-Type", "application/json");
}

// Whole milliseconds of (measured - server latency); 0 when the server's latency makes it meaningless.
qint64 networkOverheadMs(double measuredSeconds, double latencySeconds)
{
    const double milliseconds = (measuredSeconds - latencySeconds) * 1000.0;
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.2e18)
        return 0;
    return qint64(std::trunc(milliseconds));
}

CleanupResponse decodeCleanupResponse(const QJsonObject &object, const QString &text, double measuredSeconds)
{
    CleanupResponse response;
    response.text = text;
    response.costUnits = jsonInteger(object.value(u"cost_units")).value_or(0);
    response.balanceUnits = jsonInteger(object.value(u"balance_units")).value_or(0);
    response.latencySeconds = jsonNumber(object.value(u"latency_seconds")).value_or(measuredSeconds);
    response.screenshotSizeKB = jsonInteger(object.value(u"screenshot_size_bytes")).value_or(0) / 1024;
    const QJsonValue timing = object.value(u"timing");
    if (timing.isObject()) {
        const QJsonObject t = timing.toObject();
        response.timing = CleanupTiming{
            jsonInteger(t.value(u"credit_check_ms")).value_or(0), jsonInteger(t.value(u"anthropic_api_ms")).value_or(0),
            jsonInteger(t.value(u"pricing_ms")).value_or(0), jsonInteger(t.value(u"deduct_ms")).value_or(0),
            jsonInteger(t.value(u"total_ms")).value_or(0)};
    }
    return response;
}

double secondsSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void logCleanupFailure(const QElapsedTimer &sent, const QString &description)
{
    qCCritical(lcBackendAPI, "Backend cleanup failed after %ss: %s",
               qUtf8Printable(formatSeconds(secondsSince(sent), 2)), qUtf8Printable(description));
}

} // namespace

BackendAPIService::BackendAPIService(BackendAPITimeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
{
}

BackendAPIService::~BackendAPIService() = default;

QCoro::Task<std::optional<QUrl>> BackendAPIService::createCheckout(int amountCents, QString accessToken)
{
    const std::optional<QUrl> url = backendUrl(u"/checkout"_s);
    if (!url) {
        qCCritical(lcBackendAPI, "Invalid backend URL");
        co_return std::nullopt;
    }
    const QByteArray body = QJsonDocument(QJsonObject{{u"amount_cents"_s, amountCents}}).toJson(QJsonDocument::Compact);
    QNetworkRequest request = backendRequest(*url, m_timeouts.checkout, accessToken);
    setJsonContentType(request);

    const HttpExchangeResult answer = co_await sendHttpRequest(&m_network, request, "POST", body);
    if (answer.failed()) {
        qCCritical(lcBackendAPI, "Backend checkout failed: %s", qUtf8Printable(answer.failure->description));
        co_return std::nullopt;
    }
    if (answer.status != 200) {
        qCCritical(lcBackendAPI, "Backend checkout returned error: %s",
                   qUtf8Printable(bodyTextForLog(answer.body, kLoggedBodyMaxChars)));
        co_return std::nullopt;
    }
    const std::optional<QJsonObject> object = jsonObjectFromBody(answer.body);
    const std::optional<QString> checkoutText = object ? jsonString(object->value(u"checkout_url")) : std::nullopt;
    const QUrl checkoutUrl = checkoutText ? QUrl(*checkoutText, QUrl::StrictMode) : QUrl();
    if (!checkoutUrl.isValid() || checkoutUrl.isEmpty()) {
        qCCritical(lcBackendAPI, "Failed to parse checkout URL from response");
        co_return std::nullopt;
    }
    qCInfo(lcBackendAPI, "Checkout session created: $%s", qUtf8Printable(formatSeconds(amountCents / 100.0, 2)));
    co_return checkoutUrl;
}

QCoro::Task<std::optional<CreditBalance>> BackendAPIService::fetchBalance(QString accessToken)
{
    const std::optional<QUrl> url = backendUrl(u"/balance"_s);
    if (!url) {
        qCCritical(lcBackendAPI, "Invalid backend URL");
        co_return std::nullopt;
    }
    const HttpExchangeResult answer =
        co_await sendHttpRequest(&m_network, backendRequest(*url, m_timeouts.balance, accessToken), "GET", {});
    if (answer.failed()) {
        qCCritical(lcBackendAPI, "Backend balance failed: %s", qUtf8Printable(answer.failure->description));
        co_return std::nullopt;
    }
    if (answer.status != 200)
        co_return std::nullopt;
    const std::optional<QJsonObject> object = jsonObjectFromBody(answer.body);
    if (!object)
        co_return std::nullopt;
    const std::optional<qint64> units = jsonInteger(object->value(u"balance_units"));
    const std::optional<double> dollars = jsonNumber(object->value(u"balance_dollars"));
    if (!units || !dollars)
        co_return std::nullopt;
    co_return CreditBalance{*units, *dollars};
}

QCoro::Task<CleanupOutcome> BackendAPIService::requestCleanup(QString text, std::optional<QString> screenshotBase64,
                                                              std::optional<QString> screenText,
                                                              std::optional<QString> appContext,
                                                              QString cleanupLevel,
                                                              std::optional<QString> cleanupModel,
                                                              QString accessToken,
                                                              std::optional<QString> sttProvider,
                                                              std::optional<qint64> sttMs)
{
    const std::optional<QUrl> url = backendUrl(u"/cleanup"_s);
    if (!url) {
        qCCritical(lcBackendAPI, "Invalid backend URL");
        co_return CleanupOutcome{};
    }
    // The picture makes this body large: serialise it on the pool.
    auto backgroundWork = onBackgroundPool([=] {
        QJsonObject object{{u"text"_s, text}, {u"cleanup_level"_s, cleanupLevel}};
        insertIfPresent(object, u"screenshot_base64"_s, screenshotBase64);
        insertIfPresent(object, u"screen_text"_s, screenText);
        insertIfPresent(object, u"app_context"_s, appContext);
        insertIfPresent(object, u"cleanup_model"_s, cleanupModel);
        insertIfPresent(object, u"stt_provider"_s, sttProvider);
        insertIfPresent(object, u"stt_ms"_s, sttMs);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    });
    const QByteArray body = co_await backgroundWork;
    QNetworkRequest request = backendRequest(*url, m_timeouts.cleanup, accessToken);
    setJsonContentType(request);

    QElapsedTimer sent;
    sent.start();
    const HttpExchangeResult answer = co_await sendHttpRequest(&m_network, request, "POST", body);
    const double measuredSeconds = secondsSince(sent);

    if (answer.failed()) {
        logCleanupFailure(sent, answer.failure->description);
        co_return CleanupOutcome{std::nullopt, CleanupOutcome::Error(*answer.failure)};
    }
    if (!answer.isHttp()) {
        qCCritical(lcBackendAPI, "Backend cleanup: no HTTP response");
        co_return CleanupOutcome{};
    }
    if (answer.status == 402) {
        qCCritical(lcBackendAPI, "Insufficient credits (402)");
        logCleanupFailure(sent, InsufficientCreditsError::description());
        co_return CleanupOutcome{std::nullopt, CleanupOutcome::Error(InsufficientCreditsError{})};
    }
    if (answer.status != 200) {
        qCCritical(lcBackendAPI, "Backend cleanup returned %lld: %s", qint64(*answer.status),
                   qUtf8Printable(bodyTextForLog(answer.body, kLoggedBodyMaxChars)));
        co_return CleanupOutcome{};
    }
    const std::optional<QJsonObject> object = jsonObjectFromBody(answer.body);
    const std::optional<QString> cleanedText = object ? jsonString(object->value(u"text")) : std::nullopt;
    if (!cleanedText) {
        qCCritical(lcBackendAPI, "Failed to parse backend cleanup response");
        co_return CleanupOutcome{};
    }
    const CleanupResponse response = decodeCleanupResponse(*object, *cleanedText, measuredSeconds);
    if (response.timing) {
        qCInfo(lcBackendAPI,
               "[BACKEND] Cleanup: %ss total (network=%lldms, anthropic=%lldms, credits=%lldms, deduct=%lldms) "
               "screenshot=%lldKB, cost=%lld units",
               qUtf8Printable(formatSeconds(measuredSeconds, 2)),
               networkOverheadMs(measuredSeconds, response.latencySeconds), response.timing->anthropicApiMs,
               response.timing->creditCheckMs, response.timing->deductMs, response.screenshotSizeKB,
               response.costUnits);
    } else {
        qCInfo(lcBackendAPI, "[BACKEND] Cleanup: %ss, cost=%lld units, balance=%lld units",
               qUtf8Printable(formatSeconds(measuredSeconds, 2)), response.costUnits, response.balanceUnits);
    }
    co_return CleanupOutcome{response, std::nullopt};
}
