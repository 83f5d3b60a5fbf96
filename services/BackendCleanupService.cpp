#include "services/BackendCleanupService.h"

#include "core/Config.h"
#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/BackendAPIService.h"
#include "services/HttpExchange.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcBackendCleanup, "BackendCleanup")

namespace {

// Sends one failure row and ends; nobody waits for it and its answer is ignored. Works only on its own
// copies; the manager is used before the first suspension only.
QCoro::Task<> postFailureRow(QNetworkAccessManager *network, QUrl url, QString publicKey, QString accessToken,
                             QByteArray body, std::chrono::milliseconds timeout)
{
    QNetworkRequest request = hostedRequest(url, timeout, accessToken, publicKey);
    request.setRawHeader("Content-Type", "application/json");
    HttpExchangeResult ignored;
    ignored = co_await sendHttpRequest(network, request, "POST", body);
}

QCoro::Task<> nothingToSend()
{
    co_return;
}

} // namespace

BackendCleanupService::BackendCleanupService(BackendAPIService *api, std::chrono::milliseconds failureReportTimeout,
                                             QObject *parent)
    : CleanupProvider(parent)
    , m_api(api)
    , m_failureReportTimeout(failureReportTimeout)
{
}

QString BackendCleanupService::classifyCleanupError(const NetworkFailure &failure)
{
    const QString description = failure.description.toLower();
    if (description.contains(u"timed out"_s) || description.contains(u"timeout"_s))
        return u"timeout"_s;
    if (description.contains(u"could not connect"_s) || description.contains(u"connection"_s))
        return u"connection_error"_s;
    if (description.contains(u"cancelled"_s))
        return u"cancelled"_s;
    if (description.contains(u"network"_s))
        return u"network_error"_s;
    return u"unknown"_s;
}

QCoro::Task<> BackendCleanupService::reportCleanupFailure(const QString &errorType, const QString &errorMessage,
                                                          qint64 elapsedMs, qint64 screenshotKB)
{
    const std::optional<QString> hostedUrl = configValue(u"SUPABASE_URL"_s);
    const std::optional<QString> publicKey = configValue(u"SUPABASE_ANON_KEY"_s);
    if (!hostedUrl || !publicKey || m_accessToken.isEmpty())
        return nothingToSend();
    const auto url = parseRequestUrl(*hostedUrl + u"/rest/v1/cleanup_failures"_s);
    if (!url)
        return nothingToSend();
    QJsonObject row{
        {u"error_type"_s, errorType},
        {u"error_message"_s, errorMessage},
        {u"elapsed_ms"_s, elapsedMs},
        {u"screenshot_kb"_s, screenshotKB},
    };
    insertIfPresent(row, u"stt_provider"_s, m_sttProvider);
    insertIfPresent(row, u"stt_ms"_s, m_sttMs);
    return postFailureRow(&m_network, *url, *publicKey, m_accessToken,
                          QJsonDocument(row).toJson(QJsonDocument::Compact), m_failureReportTimeout);
}

QCoro::Task<QString> BackendCleanupService::clean(QString text, std::optional<QByteArray> windowPicture,
                                                  std::optional<AppContext> context)
{
    const qint64 screenshotKB = windowPicture ? windowPicture->size() / 1024 : 0;
    if (m_accessToken.isEmpty()) {
        // A failure row needs the user's token, which is exactly what is missing: none is sent.
        qCCritical(lcBackendCleanup, "No access token — falling back to regex cleanup");
        co_return m_regexFallback.apply(text);
    }
    const QPointer<BackendCleanupService> self(this);
    std::optional<QString> screenshotBase64;
    if (windowPicture) {
        auto encoding = onBackgroundPool([picture = *windowPicture] { return QString::fromLatin1(picture.toBase64()); });
        // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
        QString encoded;
        encoded = co_await encoding;
        if (!self)
            co_return text;
        screenshotBase64 = std::move(encoded);
    }
    std::optional<QString> appContext;
    if (context)
        appContext = rawValue(context->category);

    QElapsedTimer started;
    started.start();
    CleanupOutcome outcome;
    outcome = co_await m_api->requestCleanup(text, screenshotBase64, m_screenText, appContext, m_cleanupLevel,
                                             m_cleanupModel, m_accessToken, m_sttProvider, m_sttMs);
    if (!self)
        co_return text;
    const qint64 elapsedMs = wholeMilliseconds(double(started.nsecsElapsed()) / 1e9);

    if (outcome.response) {
        qCInfo(lcBackendCleanup, "[BACKEND] Cleanup done: %ss, %lld → %lld chars, cost=%lld units",
               qUtf8Printable(formatSeconds(double(started.nsecsElapsed()) / 1e9, 2)), perceivedLength(text),
               perceivedLength(outcome.response->text), outcome.response->costUnits);
        if (m_onBalanceUpdated)
            m_onBalanceUpdated(outcome.response->balanceUnits);
        co_return outcome.response->text;
    }
    if (outcome.insufficientCredits()) {
        qCCritical(lcBackendCleanup, "Insufficient credits — falling back to regex cleanup");
        detach(reportCleanupFailure(u"insufficient_credits"_s, u"402 Insufficient Credits"_s, elapsedMs, screenshotKB));
        if (m_onInsufficientCredits)
            m_onInsufficientCredits();
        co_return m_regexFallback.apply(text);
    }
    if (const NetworkFailure *failure = outcome.requestFailure()) {
        qCCritical(lcBackendCleanup, "Backend cleanup failed after %lldms — falling back to regex: %s", elapsedMs,
                   qUtf8Printable(failure->description));
        detach(reportCleanupFailure(classifyCleanupError(*failure), failure->description, elapsedMs, screenshotKB));
        co_return m_regexFallback.apply(text);
    }
    qCCritical(lcBackendCleanup, "Backend cleanup failed after %lldms — falling back to regex", elapsedMs);
    detach(reportCleanupFailure(u"nil_response"_s, u"Backend returned nil"_s, elapsedMs, screenshotKB));
    co_return m_regexFallback.apply(text);
}
