#include "services/SupabaseManager.h"

#include "core/Config.h"
#include "platform/Async.h"
#include "platform/AuthClient.h"
#include "platform/Logging.h"
#include "platform/Observable.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <type_traits>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcSupabase, "SupabaseManager")

namespace {

// Hands an operation started on another thread to the thread of `context` and its answer back: the caller
// resumes on its own thread (from its event loop) with the value. Awaiting one task across threads is not
// safe with our coroutine library, a future is.
template<typename T>
struct PromiseKeeper {
    QPromise<T> promise;
    bool kept = false;

    PromiseKeeper() { promise.start(); }
    ~PromiseKeeper()
    {
        // The context went away before the operation ran: the caller gets the empty answer, not a hang.
        if (!kept) {
            if constexpr (!std::is_void_v<T>)
                promise.addResult(T{});
            promise.finish();
        }
    }
};

template<typename T>
QCoro::Task<> keep(std::shared_ptr<PromiseKeeper<T>> keeper, QCoro::Task<T> operation)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(operation);
    } else {
        T value = co_await std::move(operation);
        keeper->promise.addResult(std::move(value));
    }
    keeper->kept = true;
    keeper->promise.finish();
}

template<typename T, typename Start>
QFuture<T> runOnThreadOf(QObject *context, Start start)
{
    auto keeper = std::make_shared<PromiseKeeper<T>>();
    QFuture<T> answer = keeper->promise.future();
    QMetaObject::invokeMethod(context, [keeper, start] { detach(keep<T>(keeper, start())); }, Qt::QueuedConnection);
    return answer;
}

// The user id as logs show a UUID: upper-case hexadecimal with hyphens.
QString uuidText(const QString &userId)
{
    const QUuid uuid = QUuid::fromString(userId);
    return uuid.isNull() ? userId.toUpper() : uuid.toString(QUuid::WithoutBraces).toUpper();
}

bool isUsableProjectUrl(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"https"_s || url.scheme() == u"http"_s) && !url.host().isEmpty();
}

} // namespace

SupabaseManager::SupabaseManager(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

SupabaseManager::~SupabaseManager() = default;

// --- observable state ----------------------------------------------------------------------------------

void SupabaseManager::setSession(std::optional<AuthSession> session)
{
    assertGuiThread();
    if (assignIfChanged(m_session, std::move(session)))
        Q_EMIT sessionChanged();
}

void SupabaseManager::setIsLoading(bool loading)
{
    assertGuiThread();
    if (assignIfChanged(m_isLoading, loading))
        Q_EMIT isLoadingChanged();
}

void SupabaseManager::setErrorMessage(std::optional<QString> message)
{
    assertGuiThread();
    if (assignIfChanged(m_errorMessage, std::move(message)))
        Q_EMIT errorMessageChanged();
}

// --- configuration -------------------------------------------------------------------------------------

bool SupabaseManager::configure()
{
    assertGuiThread();
    const auto urlText = configValue(u"SUPABASE_URL"_s);
    const QUrl url = urlText ? QUrl(*urlText, QUrl::StrictMode) : QUrl();
    const auto publicKey = configValue(u"SUPABASE_ANON_KEY"_s);
    if (!isUsableProjectUrl(url) || !publicKey || publicKey->isEmpty()) {
        // Neither key at all is a build without accounts, an ordinary offline set-up: said once, calmly. Half
        // a configuration, or an address that is none, is a mistake worth an error.
        const bool absent = (!urlText || urlText->isEmpty()) && (!publicKey || publicKey->isEmpty());
        if (!absent)
            qCCritical(lcSupabase, "Missing SUPABASE_URL or SUPABASE_ANON_KEY in .env");
        else if (!std::exchange(m_reportedAbsentConfiguration, true))
            qCInfo(lcSupabase, "Missing SUPABASE_URL or SUPABASE_ANON_KEY in .env");
        return false;
    }
    std::unique_ptr<AuthClient> created = m_env.makeAuthClient ? m_env.makeAuthClient(url, *publicKey) : nullptr;
    if (!created) {
        qCCritical(lcSupabase, "No authentication client available");
        return false;
    }

    // The last owner may let go inside one of the client's own signals or coroutines: delete it from the
    // event loop, never under its own feet.
    m_client = std::shared_ptr<AuthClient>(created.release(), [](AuthClient *client) { client->deleteLater(); });
    Q_EMIT clientChanged();
    qCInfo(lcSupabase, "Supabase client configured for %s", qUtf8Printable(*urlText));

    // The earlier client's events no longer reach the session.
    disconnect(m_authStateListener);
    m_authStateListener = connect(m_client.get(), &AuthClient::authStateChanged, this,
                                  [this](AuthChangeEvent event, const std::optional<AuthSession> &session) {
                                      onAuthStateChanged(event, session);
                                  });
    m_client->startAutoRefresh();
    return true;
}

void SupabaseManager::onAuthStateChanged(AuthChangeEvent event, const std::optional<AuthSession> &session)
{
    setSession(session);
    qCInfo(lcSupabase, "Auth state changed: %s", qUtf8Printable(authChangeEventName(event)));
}

// --- session and token ---------------------------------------------------------------------------------

QCoro::Task<> SupabaseManager::restoreSession()
{
    if (QThread::currentThread() != thread()) {
        co_await runOnThreadOf<void>(this, [this] { return restoreSession(); });
        co_return;
    }
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client) {
        setSession(std::nullopt);
        qCInfo(lcSupabase, "No existing session to restore");
        co_return;
    }
    const AuthResult<AuthSession> current = co_await client->session();
    if (!self)
        co_return;
    if (current) {
        setSession(current.value());
        qCInfo(lcSupabase, "Restored existing session for user %s", qUtf8Printable(uuidText(current->userId)));
    } else {
        qCInfo(lcSupabase, "No existing session to restore");
        setSession(std::nullopt);
    }
}

QCoro::Task<std::optional<QString>> SupabaseManager::getFreshAccessToken()
{
    if (QThread::currentThread() != thread())
        co_return co_await runOnThreadOf<std::optional<QString>>(this, [this] { return getFreshAccessToken(); });
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client)
        co_return std::nullopt;
    const AuthResult<AuthSession> current = co_await client->session();
    co_return takeSessionToken(self, current, "Failed to get fresh token: %s");
}

QCoro::Task<std::optional<QString>> SupabaseManager::forceRefreshToken()
{
    if (QThread::currentThread() != thread())
        co_return co_await runOnThreadOf<std::optional<QString>>(this, [this] { return forceRefreshToken(); });
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client)
        co_return std::nullopt;
    const AuthResult<AuthSession> renewed = co_await client->refreshSession();
    const std::optional<QString> token = takeSessionToken(self, renewed, "Force refresh failed: %s");
    if (token)
        qCInfo(lcSupabase, "Force-refreshed token for user %s", qUtf8Printable(uuidText(renewed->userId).left(8)));
    co_return token;
}

std::optional<QString> SupabaseManager::takeSessionToken(const QPointer<SupabaseManager> &self,
                                                         const AuthResult<AuthSession> &result,
                                                         const char *failureLine)
{
    if (!result) {
        qCCritical(lcSupabase, failureLine, qUtf8Printable(result.error().message));
        return std::nullopt;
    }
    if (self)
        self->setSession(result.value());
    return result->accessToken;
}

// --- accounts ------------------------------------------------------------------------------------------

std::shared_ptr<AuthClient> SupabaseManager::beginAccountCall()
{
    std::shared_ptr<AuthClient> client = m_client;
    if (!client) {
        setErrorMessage(u"Supabase not configured"_s);
        return nullptr;
    }
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    return client;
}

bool SupabaseManager::finishAccountCall(const char *successLine, const char *failureLine, const QString &email,
                                        std::optional<AuthSession> session, std::optional<QString> failure)
{
    if (failure) {
        qCCritical(lcSupabase, failureLine, qUtf8Printable(*failure));
        setErrorMessage(failure);
        setIsLoading(false);
        return false;
    }
    setSession(std::move(session));
    qCInfo(lcSupabase, successLine, qUtf8Printable(email));
    setIsLoading(false);
    return true;
}

QCoro::Task<bool> SupabaseManager::signUp(QString email, QString password)
{
    if (QThread::currentThread() != thread()) {
        // Named before it is awaited: g++ 12 releases a capturing lambda's copies twice inside co_await.
        const QFuture<bool> answer =
            runOnThreadOf<bool>(this, [this, email, password] { return signUp(email, password); });
        co_return co_await answer;
    }
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = beginAccountCall();
    if (!client)
        co_return false;
    const AuthResult<AuthSignUp> result = co_await client->signUp(email, password);
    if (!self)
        co_return result.ok();
    co_return finishAccountCall("Sign up successful for %s", "Sign up failed: %s", email, result->session,
                                result ? std::nullopt : std::optional(result.error().message));
}

QCoro::Task<bool> SupabaseManager::signIn(QString email, QString password)
{
    if (QThread::currentThread() != thread()) {
        // Named before it is awaited: g++ 12 releases a capturing lambda's copies twice inside co_await.
        const QFuture<bool> answer =
            runOnThreadOf<bool>(this, [this, email, password] { return signIn(email, password); });
        co_return co_await answer;
    }
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = beginAccountCall();
    if (!client)
        co_return false;
    const AuthResult<AuthSession> result = co_await client->signInWithPassword(email, password);
    if (!self)
        co_return result.ok();
    co_return finishAccountCall("Sign in successful for %s", "Sign in failed: %s", email,
                                result ? std::optional(result.value()) : std::nullopt,
                                result ? std::nullopt : std::optional(result.error().message));
}

QCoro::Task<> SupabaseManager::signOut()
{
    if (QThread::currentThread() != thread()) {
        co_await runOnThreadOf<void>(this, [this] { return signOut(); });
        co_return;
    }
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client)
        co_return;
    const std::optional<AuthError> failure = co_await client->signOut();
    if (!self)
        co_return;
    if (failure) {
        qCCritical(lcSupabase, "Sign out failed: %s", qUtf8Printable(failure->message));
        setErrorMessage(failure->message);
        co_return;
    }
    setSession(std::nullopt);
    qCInfo(lcSupabase, "Signed out");
}
