#include "platform/auth/SupabaseAuthClient.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/NetworkLimits.h"
#include "platform/auth/AuthWire.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QUORVEL_LOGGING_CATEGORY(lcAuthClient, "AuthClient")

namespace {

const QString kSignUpEndpoint = u"signup"_s;
const QString kTokenEndpoint = u"token"_s;
const QString kLogoutEndpoint = u"logout"_s;

QUrlQuery grantQuery(const QString &grantType)
{
    QUrlQuery query;
    query.addQueryItem(u"grant_type"_s, grantType);
    return query;
}

QJsonObject credentials(const QString &email, const QString &password)
{
    return QJsonObject{{u"email"_s, email}, {u"password"_s, password}};
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

AuthError sessionMissing()
{
    return {AuthError::Kind::SessionMissing, 0, u"session_not_found"_s, u"Auth session missing."_s};
}

AuthError invalidResponse()
{
    return {AuthError::Kind::InvalidResponse, 0, {}, u"Auth session or user missing"_s};
}

AuthError clientGone()
{
    return {AuthError::Kind::Network, 0, {}, u"Operation canceled"_s};
}

// The server no longer knows the session: the stored one is dead and is dropped.
bool endsSession(const AuthError &error)
{
    static const QStringList codes = {u"session_not_found"_s, u"session_expired"_s, u"refresh_token_not_found"_s,
                                      u"refresh_token_already_used"_s};
    return error.kind == AuthError::Kind::Api && codes.contains(error.code);
}

AuthError networkError(const QNetworkReply &reply)
{
    // A transfer time-out ends the request as cancelled; nothing else cancels a live client's requests.
    const QString message = reply.error() == QNetworkReply::OperationCanceledError ? u"The request timed out."_s
                                                                                  : reply.errorString();
    return {AuthError::Kind::Network, 0, {}, message};
}

} // namespace

SupabaseAuthClient::SupabaseAuthClient(QUrl projectUrl, QString publicKey, Clock &clock,
                                       std::unique_ptr<SessionStore> store, Timing timing, QObject *parent)
    : AuthClient(parent)
    , m_projectUrl(std::move(projectUrl))
    , m_publicKey(std::move(publicKey))
    , m_clock(clock)
    , m_store(std::move(store))
    , m_timing(timing)
{
    postToGuiThread(this, [this] { detach(announceInitialSession()); });
}

SupabaseAuthClient::~SupabaseAuthClient()
{
    *m_alive = false;
    // Requests still out would never finish once the network manager is gone, and the coroutines
    // awaiting them would wait forever: end them now.
    const auto replies = m_network.findChildren<QNetworkReply *>();
    for (const QPointer<QNetworkReply> reply : replies) {
        if (reply)
            reply->abort();
    }
}

QCoro::Task<SupabaseAuthClient::Answer> SupabaseAuthClient::post(QString endpoint, QUrlQuery query,
                                                                 std::optional<QJsonObject> body, QString bearer)
{
    QUrl url = m_projectUrl;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + u"/auth/v1/"_s + endpoint);
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timing.transferTimeout.count()));
    followRedirectsWithinOrigin(request);
    request.setRawHeader("apikey", m_publicKey.toUtf8());
    request.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    request.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? m_publicKey : bearer).toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json;charset=UTF-8"));
    const QByteArray payload = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();

    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.post(request, payload));
    const QPointer<ReplyLimits> limits = ReplyLimits::watch(reply.get(), payload.size());
    co_await reply.get();

    Answer answer;
    if (exceededLimit(limits) == ReplyLimits::Exceeded::AnswerSize) {
        answer.error = invalidResponse();
        co_return answer;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt's connection-level errors (1 to 99: refused, closed mid-answer, timed out, a redirect to another
    // origin refused) leave no complete answer even when a status had arrived.
    const int qtError = int(reply->error());
    if (!status.isValid() || (qtError >= 1 && qtError <= 99)) {
        answer.error = networkError(*reply);
        co_return answer;
    }
    const int httpStatus = status.toInt();
    const QByteArray bytes = reply->readAll();
    if (httpStatus < 200 || httpStatus > 299) {
        answer.error = authErrorFromResponse(httpStatus, bytes);
        co_return answer;
    }
    if (httpStatus == 204)
        co_return answer;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        answer.error = invalidResponse();
    else
        answer.object = document.object();
    co_return answer;
}

// --- the stored session -------------------------------------------------------------------------------

QCoro::Task<> SupabaseAuthClient::ensureLoaded()
{
    if (m_loaded)
        co_return;
    if (!m_loading) {
        QPromise<void> promise;
        m_loading = promise.future();
        promise.start();
        detach(runLoad(std::move(promise)));
    }
    const QFuture<void> loading = *m_loading;
    co_await loading;
}

QCoro::Task<> SupabaseAuthClient::runLoad(QPromise<void> promise)
{
    const auto alive = m_alive;
    const auto bytes = co_await m_store->read();
    if (*alive && bytes) {
        m_session = authSessionFromStoredBytes(*bytes);
        if (!m_session) {
            qCWarning(lcAuthClient, "Discarding a stored session that cannot be read");
            co_await m_store->remove();
        }
    }
    if (*alive)
        m_loaded = true;
    promise.finish();
}

QCoro::Task<> SupabaseAuthClient::adopt(std::optional<AuthSession> session, AuthChangeEvent event)
{
    const auto alive = m_alive;
    m_session = session;
    reportAuthStateChange(event, session);
    if (!*alive)
        co_return;
    const bool stored = session ? co_await m_store->write(storedAuthSessionBytes(*session)) : co_await m_store->remove();
    if (!stored)
        qCWarning(lcAuthClient, "The session could not be kept for the next launch");
}

QCoro::Task<> SupabaseAuthClient::announceInitialSession()
{
    const auto alive = m_alive;
    const SessionResult current = co_await session();
    if (!*alive)
        co_return;
    reportAuthStateChange(AuthChangeEvent::initialSession,
                          current ? std::optional<AuthSession>(current.value()) : std::nullopt);
}

// --- refresh ------------------------------------------------------------------------------------------

QCoro::Task<AuthResult<AuthSession>> SupabaseAuthClient::session()
{
    const auto alive = m_alive;
    co_await ensureLoaded();
    if (!*alive)
        co_return clientGone();
    if (!m_session)
        co_return sessionMissing();
    if (m_clock.now().secsTo(m_session->expiresAt) >= m_timing.expiryMargin.count())
        co_return AuthSession(*m_session); // a copy: QCoro 0.8 moves from an lvalue given to co_return
    co_return co_await sharedRefresh();
}

QCoro::Task<AuthResult<AuthSession>> SupabaseAuthClient::refreshSession()
{
    const auto alive = m_alive;
    co_await ensureLoaded();
    if (!*alive)
        co_return clientGone();
    co_return co_await sharedRefresh();
}

QCoro::Task<SupabaseAuthClient::SessionResult> SupabaseAuthClient::sharedRefresh()
{
    // Refresh tokens are single-use: two refreshes with one token would have the server revoke the
    // session. Whoever asks while one is out waits for its answer.
    if (!m_refreshing || m_refreshing->isFinished()) {
        if (!m_session)
            co_return sessionMissing();
        QPromise<SessionResult> promise;
        m_refreshing = promise.future();
        promise.start();
        detach(runRefresh(std::move(promise), m_session->refreshToken));
    }
    const QFuture<SessionResult> refreshing = *m_refreshing;
    co_return co_await refreshing;
}

QCoro::Task<> SupabaseAuthClient::runRefresh(QPromise<SessionResult> promise, QString refreshToken)
{
    const auto alive = m_alive;
    const QJsonObject body{{u"refresh_token"_s, refreshToken}};
    Answer answer = co_await post(kTokenEndpoint, grantQuery(u"refresh_token"_s), body, {});
    if (!*alive) {
        promise.addResult(SessionResult(clientGone()));
        promise.finish();
        co_return;
    }
    const SessionResult result = co_await commitRefresh(std::move(answer), refreshToken);
    promise.addResult(result);
    promise.finish();
}

QCoro::Task<SupabaseAuthClient::SessionResult> SupabaseAuthClient::commitRefresh(Answer answer, QString refreshToken)
{
    // A sign-in or sign-out while the refresh was out has replaced the session it was made for: the
    // answer belongs to nobody any more.
    const bool sameSession = m_session && m_session->refreshToken == refreshToken;
    if (answer.error) {
        if (sameSession && endsSession(*answer.error))
            co_await adopt(std::nullopt, AuthChangeEvent::signedOut);
        co_return *answer.error;
    }
    const auto renewed = authSessionFromTokenResponse(answer.object, m_clock.now());
    if (!renewed)
        co_return invalidResponse();
    if (!sameSession) {
        if (m_session)
            co_return AuthSession(*m_session); // a copy: QCoro 0.8 moves from an lvalue given to co_return
        co_return sessionMissing();
    }
    co_await adopt(renewed, AuthChangeEvent::tokenRefreshed);
    co_return *renewed;
}

void SupabaseAuthClient::startAutoRefresh()
{
    if (m_autoRefresh)
        return;
    m_autoRefresh = m_clock.callEvery(m_timing.autoRefreshInterval, this, [this] { autoRefreshTick(); });
    m_firstAutoRefresh = m_clock.callAfter(0ms, this, [this] { autoRefreshTick(); });
}

void SupabaseAuthClient::autoRefreshTick()
{
    if (m_autoRefreshRunning)
        return;
    m_autoRefreshRunning = true;
    detach(runAutoRefreshTick());
}

QCoro::Task<> SupabaseAuthClient::runAutoRefreshTick()
{
    const auto alive = m_alive;
    co_await ensureLoaded();
    if (!*alive)
        co_return;
    if (m_session && m_clock.now().secsTo(m_session->expiresAt) < m_timing.autoRefreshThreshold.count()) {
        const SessionResult result = co_await sharedRefresh();
        if (!*alive)
            co_return;
        if (!result)
            qCWarning(lcAuthClient, "Background session refresh failed: %s", qUtf8Printable(result.error().message));
    }
    m_autoRefreshRunning = false;
}

// --- accounts -----------------------------------------------------------------------------------------

QCoro::Task<AuthResult<AuthSignUp>> SupabaseAuthClient::signUp(QString email, QString password)
{
    const auto alive = m_alive;
    co_await ensureLoaded();
    if (!*alive)
        co_return clientGone();
    const QJsonObject body = credentials(email, password);
    const Answer answer = co_await post(kSignUpEndpoint, {}, body, {});
    if (!*alive)
        co_return clientGone();
    if (answer.error)
        co_return *answer.error;
    const auto result = authSignUpFromResponse(answer.object, m_clock.now());
    if (!result)
        co_return invalidResponse();
    if (result->session)
        co_await adopt(result->session, AuthChangeEvent::signedIn);
    co_return *result;
}

QCoro::Task<AuthResult<AuthSession>> SupabaseAuthClient::signInWithPassword(QString email, QString password)
{
    const auto alive = m_alive;
    co_await ensureLoaded();
    if (!*alive)
        co_return clientGone();
    const QJsonObject body = credentials(email, password);
    const Answer answer = co_await post(kTokenEndpoint, grantQuery(u"password"_s), body, {});
    if (!*alive)
        co_return clientGone();
    if (answer.error)
        co_return *answer.error;
    const auto session = authSessionFromTokenResponse(answer.object, m_clock.now());
    if (!session)
        co_return invalidResponse();
    co_await adopt(session, AuthChangeEvent::signedIn);
    co_return *session;
}

QCoro::Task<std::optional<AuthError>> SupabaseAuthClient::signOut()
{
    const auto alive = m_alive;
    co_await ensureLoaded();
    if (!*alive)
        co_return clientGone();
    if (!m_session)
        co_return std::nullopt;
    // The server only ends the sessions for a token it still accepts: renew a stale one first.
    const SessionResult current = co_await session();
    if (!*alive)
        co_return clientGone();
    if (!current) {
        // A renewal the server refused for good has dropped the session already: nothing is left to end.
        if (current.error().kind == AuthError::Kind::SessionMissing || !m_session)
            co_return std::nullopt;
        co_return current.error();
    }
    QUrlQuery everywhere;
    everywhere.addQueryItem(u"scope"_s, u"global"_s);
    const Answer answer = co_await post(kLogoutEndpoint, everywhere, std::nullopt, current->accessToken);
    if (!*alive)
        co_return clientGone();
    // A token the server no longer accepts belongs to a session that has ended already (signed out on
    // another device): it is forgotten here too, or the user could never sign out. Any other failure (no
    // answer, a time-out, a server error) leaves the session as it was, so the user can try again.
    std::optional<AuthError> failure = answer.error;
    if (failure && failure->kind == AuthError::Kind::Api
        && (failure->httpStatus == 401 || failure->httpStatus == 403 || failure->httpStatus == 404))
        failure.reset();
    if (failure)
        co_return failure;
    if (m_session)
        co_await adopt(std::nullopt, AuthChangeEvent::signedOut);
    co_return std::nullopt;
}

std::unique_ptr<AuthClient> makeSupabaseAuthClient(QUrl projectUrl, QString publicKey, Clock &clock)
{
    auto store = makeSessionStore(projectUrl);
    return std::make_unique<SupabaseAuthClient>(std::move(projectUrl), std::move(publicKey), clock, std::move(store));
}
