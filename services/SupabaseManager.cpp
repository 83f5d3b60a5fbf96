#include "services/SupabaseManager.h"

#include "platform/Observable.h"

// Stand-in until the account session lands: nobody is ever signed in.
SupabaseManager::SupabaseManager(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

SupabaseManager::~SupabaseManager() = default;

void SupabaseManager::setSession(std::optional<AuthSession> session)
{
    if (assignIfChanged(m_session, std::move(session)))
        Q_EMIT sessionChanged();
}

bool SupabaseManager::configure() { return false; }
QCoro::Task<> SupabaseManager::restoreSession() { co_return; }
QCoro::Task<std::optional<QString>> SupabaseManager::getFreshAccessToken() { co_return std::nullopt; }
QCoro::Task<std::optional<QString>> SupabaseManager::forceRefreshToken() { co_return std::nullopt; }
QCoro::Task<bool> SupabaseManager::signUp(QString, QString) { co_return false; }
QCoro::Task<bool> SupabaseManager::signIn(QString, QString) { co_return false; }
QCoro::Task<> SupabaseManager::signOut() { co_return; }
