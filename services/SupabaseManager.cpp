#include "services/SupabaseManager.h"

#include "core/Config.h"
#include "platform/AuthClient.h"
#include "platform/Logging.h"
#include "platform/Observable.h"

#include <QPointer>
#include <QThread>
#include <QUuid>

#include <coroutine>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcSupabase, "SupabaseManager")

namespace {

// Resumes the awaiting coroutine on the thread of `context`: at once when it runs there already, else from
// that thread's event loop.
class ResumeOnThreadOf
{
public:
    explicit ResumeOnThreadOf(QObject *context)
        : m_context(context)
    {
    }
    bool await_ready() const noexcept { return QThread::currentThread() == m_context->thread(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        QMetaObject::invokeMethod(m_context, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QObject *m_context;
};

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
        qCCritical(lcSupabase, "Missing SUPABASE_URL or SUPABASE_ANON_KEY in .env");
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
    co_await ResumeOnThreadOf(this);
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client) {
        setSession(std::nullopt);
        qCInfo(lcSupabase, "Restored existing session for user %s", "nil");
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
    co_await ResumeOnThreadOf(this);
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client)
        co_return std::nullopt;
    const AuthResult<AuthSession> current = co_await client->session();
    if (!current) {
        qCCritical(lcSupabase, "Failed to get fresh token: %s", qUtf8Printable(current.error().message));
        co_return std::nullopt;
    }
    if (self)
        setSession(current.value());
    co_return current->accessToken;
}

QCoro::Task<std::optional<QString>> SupabaseManager::forceRefreshToken()
{
    co_await ResumeOnThreadOf(this);
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client)
        co_return std::nullopt;
    const AuthResult<AuthSession> renewed = co_await client->refreshSession();
    if (!renewed) {
        qCCritical(lcSupabase, "Force refresh failed: %s", qUtf8Printable(renewed.error().message));
        co_return std::nullopt;
    }
    if (self)
        setSession(renewed.value());
    qCInfo(lcSupabase, "Force-refreshed token for user %s", qUtf8Printable(uuidText(renewed->userId).left(8)));
    co_return renewed->accessToken;
}

// --- accounts ------------------------------------------------------------------------------------------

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
    co_await ResumeOnThreadOf(this);
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client) {
        setErrorMessage(u"Supabase not configured"_s);
        co_return false;
    }
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    const AuthResult<AuthSignUp> result = co_await client->signUp(email, password);
    if (!self)
        co_return result.ok();
    co_return finishAccountCall("Sign up successful for %s", "Sign up failed: %s", email, result->session,
                                result ? std::nullopt : std::optional(result.error().message));
}

QCoro::Task<bool> SupabaseManager::signIn(QString email, QString password)
{
    co_await ResumeOnThreadOf(this);
    QPointer<SupabaseManager> self(this);
    const std::shared_ptr<AuthClient> client = m_client;
    if (!client) {
        setErrorMessage(u"Supabase not configured"_s);
        co_return false;
    }
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    const AuthResult<AuthSession> result = co_await client->signInWithPassword(email, password);
    if (!self)
        co_return result.ok();
    co_return finishAccountCall("Sign in successful for %s", "Sign in failed: %s", email,
                                result ? std::optional(result.value()) : std::nullopt,
                                result ? std::nullopt : std::optional(result.error().message));
}

QCoro::Task<> SupabaseManager::signOut()
{
    co_await ResumeOnThreadOf(this);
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
