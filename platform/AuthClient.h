#pragma once

#include "platform/AuthSession.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <variant>

// What happened to the session, as the authentication client reports it with the session after the event.
enum class AuthChangeEvent {
    initialSession,
    signedIn,
    signedOut,
    tokenRefreshed,
    userUpdated,
    userDeleted,
    passwordRecovery,
    mfaChallengeVerified,
};

// The event's name as log lines show it ("initialSession", "tokenRefreshed", ...).
[[nodiscard]] QString authChangeEventName(AuthChangeEvent event);

// A failed authentication call. `message` is what the user may read: the server's own text when it sent
// one ("Invalid login credentials"), else a fixed description of what went wrong.
struct AuthError {
    enum class Kind {
        Invalid,
        Api,             // the server answered with an error status
        Network,         // no answer: refused, unreachable, timed out
        SessionMissing,  // no stored session to work with
        InvalidResponse, // an answer that is not what the call returns
    };
    Kind kind = Kind::Invalid;
    int httpStatus = 0; // Api only
    QString code;       // the server's error code, e.g. "invalid_credentials"; may be empty
    QString message;
};

// A value or the error that stands in its place.
template<typename T>
class [[nodiscard]] AuthResult
{
public:
    AuthResult() : m_state(AuthError{}) {} // an error of kind Invalid until a value or an error is set
    AuthResult(T value) : m_state(std::move(value)) {}
    AuthResult(AuthError error) : m_state(std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Asking for the side that is not there gives an empty value instead of ending the program.
    [[nodiscard]] const T &value() const
    {
        static const T none{};
        const T *present = std::get_if<0>(&m_state);
        return present ? *present : none;
    }
    [[nodiscard]] const T *operator->() const { return &value(); }
    [[nodiscard]] const AuthError &error() const
    {
        static const AuthError none{};
        const AuthError *present = std::get_if<1>(&m_state);
        return present ? *present : none;
    }

private:
    std::variant<T, AuthError> m_state;
};

// The answer to a sign-up: a session, or only the new user's identity when the service wants the address
// confirmed first.
struct AuthSignUp {
    std::optional<AuthSession> session;
    QString userId;
    QString email;
};

// The client of the hosted backend's authentication: e-mail and password accounts and the session that
// the backend calls carry. It keeps the session between launches, refreshes it before it expires (only
// one refresh at a time; callers who ask meanwhile share its answer) and reports every change of the
// session through `authStateChanged`. All of it runs on the thread the client lives on.
class AuthClient : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The stored session, refreshed first when it is about to expire. Fails with SessionMissing when there
    // is none, or with the refresh's error.
    [[nodiscard]] virtual QCoro::Task<AuthResult<AuthSession>> session() = 0;
    // Renews the stored session with its own refresh token, due or not.
    [[nodiscard]] virtual QCoro::Task<AuthResult<AuthSession>> refreshSession() = 0;
    [[nodiscard]] virtual QCoro::Task<AuthResult<AuthSignUp>> signUp(QString email, QString password) = 0;
    [[nodiscard]] virtual QCoro::Task<AuthResult<AuthSession>> signInWithPassword(QString email,
                                                                                  QString password) = 0;
    // Ends every session of the user on the server and forgets the local one. No value on success; a
    // failed request keeps the local session, except an answer saying it has ended on the server already.
    [[nodiscard]] virtual QCoro::Task<std::optional<AuthError>> signOut() = 0;
    // From now on the session is renewed in the background shortly before it expires.
    virtual void startAutoRefresh() = 0;

Q_SIGNALS:
    // Once after creation (initialSession, from the event loop, so a listener connected right after
    // creation receives it), then after every change: the event and the session after it.
    void authStateChanged(AuthChangeEvent event, const std::optional<AuthSession> &session, QPrivateSignal);

protected:
    void reportAuthStateChange(AuthChangeEvent event, const std::optional<AuthSession> &session)
    {
        Q_EMIT authStateChanged(event, session, QPrivateSignal{});
    }
};
