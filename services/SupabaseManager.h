#pragma once

#include "core/AppEnvironment.h"
#include "services/AuthSession.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

enum class AuthChangeEvent;
template<typename T>
class AuthResult;

// The account session against the hosted backend: sign up, sign in, sign out, the stored session and the
// access token every backend call carries. Its state is written on its own (the GUI) thread only, whoever
// calls it: an operation started on another thread runs on the manager's thread, and the caller gets the
// answer back on its own thread.
class SupabaseManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY sessionChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    explicit SupabaseManager(const AppEnvironment &env, QObject *parent = nullptr);
    ~SupabaseManager() override;

    [[nodiscard]] const std::optional<AuthSession> &session() const { return m_session; }
    [[nodiscard]] bool isSignedIn() const { return m_session.has_value(); }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    [[nodiscard]] QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    [[nodiscard]] bool hasClient() const { return m_client != nullptr; }

    // Creates a new authentication client from the configured project URL and public key, replacing the
    // earlier one and its listener; false (and the earlier client kept) when either value is missing.
    bool configure();
    [[nodiscard]] QCoro::Task<> restoreSession();
    // The access token, renewed first when it is about to expire; no value without a usable session.
    [[nodiscard]] QCoro::Task<std::optional<QString>> getFreshAccessToken();
    [[nodiscard]] QCoro::Task<std::optional<QString>> forceRefreshToken();
    [[nodiscard]] QCoro::Task<bool> signUp(QString email, QString password);
    [[nodiscard]] QCoro::Task<bool> signIn(QString email, QString password);
    [[nodiscard]] QCoro::Task<> signOut();

    // The observable state's setters notify only when the value changes. The account views clear the
    // error text with `setErrorMessage(std::nullopt)`.
    void setSession(std::optional<AuthSession> session);
    void setIsLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);

Q_SIGNALS:
    void sessionChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void clientChanged();

private:
    void onAuthStateChanged(AuthChangeEvent event, const std::optional<AuthSession> &session);
    // The common start of a sign-up and a sign-in: the client to call, with loading shown and the last error
    // cleared; none (and "Supabase not configured" as the error) without a client.
    std::shared_ptr<AuthClient> beginAccountCall();
    // The common end of a sign-up and a sign-in; `failure` is the error text when it failed.
    bool finishAccountCall(const char *successLine, const char *failureLine, const QString &email,
                           std::optional<AuthSession> session, std::optional<QString> failure);

    // The common end of getting and of force-refreshing the token: the session the client handed out is
    // adopted while `self` still lives and its access token returned; `failureLine` logs the client's error.
    static std::optional<QString> takeSessionToken(const QPointer<SupabaseManager> &self,
                                                   const AuthResult<AuthSession> &result, const char *failureLine);

    const AppEnvironment &m_env;
    std::optional<AuthSession> m_session;
    bool m_isLoading = false;
    bool m_reportedAbsentConfiguration = false;
    std::optional<QString> m_errorMessage;
    // Shared with the operations under way, which finish on the client they started with even when a
    // new configuration replaces it.
    std::shared_ptr<AuthClient> m_client;
    QMetaObject::Connection m_authStateListener;
};
