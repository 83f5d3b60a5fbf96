#pragma once

#include "core/AppEnvironment.h"
#include "services/AuthSession.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

// The account session against the hosted backend: sign up, sign in, sign out, the stored session and the
// access token every backend call carries.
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

    bool configure();
    [[nodiscard]] QCoro::Task<> restoreSession();
    [[nodiscard]] QCoro::Task<std::optional<QString>> getFreshAccessToken();
    [[nodiscard]] QCoro::Task<std::optional<QString>> forceRefreshToken();
    [[nodiscard]] QCoro::Task<bool> signUp(QString email, QString password);
    [[nodiscard]] QCoro::Task<bool> signIn(QString email, QString password);
    [[nodiscard]] QCoro::Task<> signOut();

Q_SIGNALS:
    void sessionChanged();
    void isLoadingChanged();
    void errorMessageChanged();

protected:
    void setSession(std::optional<AuthSession> session);

private:
    const AppEnvironment &m_env;
    std::optional<AuthSession> m_session;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
};
