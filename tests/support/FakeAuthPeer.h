#pragma once

#include "FakeHttpServer.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// The hosted backend's authentication service (e-mail and password accounts) on a FakeHttpServer, under
// "/auth/v1" of its base URL. It answers as the real service does: 200 with a session or a user, 204 for a
// logout, errors with the status, code and message of the real service in the shape the request's
// "X-Supabase-Api-Version" header selects, the gateway's 401 for a missing or wrong "apikey", refresh
// tokens of 12 characters that rotate on every refresh with the real reuse rules, and a logout that ends
// sessions so their refresh tokens stop working. Times are the real wall clock.
class FakeAuthPeer
{
public:
    enum class Endpoint { SignUp, PasswordGrant, RefreshGrant, Logout };

    explicit FakeAuthPeer(FakeHttpServer &server, QString publicKey = QStringLiteral("test-public-key"));
    ~FakeAuthPeer();
    FakeAuthPeer(const FakeAuthPeer &) = delete;
    FakeAuthPeer &operator=(const FakeAuthPeer &) = delete;

    [[nodiscard]] QUrl projectUrl() const;
    [[nodiscard]] const QString &publicKey() const { return m_publicKey; }

    // A confirmed (or not yet confirmed) account; returns its user id, a new UUID unless `userId` is given
    // (a service that hands out ids of another form).
    QString addUser(const QString &email, const QString &password, bool confirmed = true, QString userId = {});
    // When on, a sign-up answers with the user alone and the address must be confirmed before a sign-in.
    void setEmailConfirmationRequired(bool required);
    void setAccessTokenLifetime(std::chrono::seconds lifetime);
    // How long a used refresh token is still accepted (the hosted service allows 10 s).
    void setRefreshTokenReuseInterval(std::chrono::seconds interval);
    // The next request to `endpoint` gets this answer instead of the service's own.
    void answerNext(Endpoint endpoint, FakeHttpServer::Response response);
    // Ends every session of the account, as a sign-out on another device does.
    void endAllSessions(const QString &email);

    [[nodiscard]] QList<FakeHttpServer::Request> requests(Endpoint endpoint) const;
    [[nodiscard]] int activeSessionCount(const QString &email) const;
    // Every access and refresh token handed out so far.
    [[nodiscard]] QStringList issuedTokens() const;

private:
    struct State;
    FakeHttpServer &m_server;
    QString m_publicKey;
    std::shared_ptr<State> m_state;
};

// The gateway in front of the hosted backend's services (authentication, REST and storage alike) checks the
// public key in "apikey" before anything else: its 401 when the key is missing or another, else nothing.
[[nodiscard]] std::optional<FakeHttpServer::Response> hostedGatewayRefusal(const FakeHttpServer::Request &request,
                                                                           const QString &publicKey);
