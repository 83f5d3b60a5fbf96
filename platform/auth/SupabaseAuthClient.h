#pragma once

#include "platform/AuthClient.h"
#include "platform/auth/SessionStore.h"

#include <QFuture>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <memory>

class Clock;
class ScheduledCall;

// The client's durations; tests shorten them.
struct SupabaseAuthTiming {
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(30)};
    // `session()` renews a session with less than this left before handing it out.
    std::chrono::seconds expiryMargin{90};
    // The background renewal looks every `autoRefreshInterval` and renews when less than
    // `autoRefreshThreshold` is left.
    std::chrono::seconds autoRefreshInterval{30};
    std::chrono::seconds autoRefreshThreshold{120};
};

// The hosted backend's authentication over its REST interface ("/auth/v1" of the project URL), the way
// the official client libraries use it: password accounts, rotated refresh tokens, one refresh at a time,
// the session kept in a SessionStore and renewed in the background before it expires.
class SupabaseAuthClient final : public AuthClient
{
    Q_OBJECT
public:
    using Timing = SupabaseAuthTiming;

    SupabaseAuthClient(QUrl projectUrl, QString publicKey, Clock &clock, std::unique_ptr<SessionStore> store,
                       Timing timing = {}, QObject *parent = nullptr);
    ~SupabaseAuthClient() override;

    [[nodiscard]] QCoro::Task<AuthResult<AuthSession>> session() override;
    [[nodiscard]] QCoro::Task<AuthResult<AuthSession>> refreshSession() override;
    [[nodiscard]] QCoro::Task<AuthResult<AuthSignUp>> signUp(QString email, QString password) override;
    [[nodiscard]] QCoro::Task<AuthResult<AuthSession>> signInWithPassword(QString email, QString password) override;
    [[nodiscard]] QCoro::Task<std::optional<AuthError>> signOut() override;
    void startAutoRefresh() override;

private:
    // One exchange with the service: the JSON object of a successful answer, or the error it stands for.
    struct Answer {
        std::optional<AuthError> error;
        QJsonObject object;
    };
    using SessionResult = AuthResult<AuthSession>;

    [[nodiscard]] QCoro::Task<Answer> post(QString endpoint, QUrlQuery query, std::optional<QJsonObject> body,
                                           QString bearer);
    [[nodiscard]] QCoro::Task<> ensureLoaded();
    [[nodiscard]] QCoro::Task<> runLoad(QPromise<void> promise);
    [[nodiscard]] QCoro::Task<SessionResult> sharedRefresh();
    [[nodiscard]] QCoro::Task<> runRefresh(QPromise<SessionResult> promise, QString refreshToken);
    [[nodiscard]] QCoro::Task<SessionResult> commitRefresh(Answer answer, QString refreshToken);
    // Makes `session` the current one, reports `event` and keeps it in the store.
    [[nodiscard]] QCoro::Task<> adopt(std::optional<AuthSession> session, AuthChangeEvent event);
    void autoRefreshTick();
    [[nodiscard]] QCoro::Task<> runAutoRefreshTick();
    [[nodiscard]] QCoro::Task<> announceInitialSession();

    QUrl m_projectUrl;
    QString m_publicKey;
    Clock &m_clock;
    std::unique_ptr<SessionStore> m_store;
    Timing m_timing;
    // Coroutines of this client that resume after it is gone (their replies are aborted while it is
    // destroyed) see this turn false and end without touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QNetworkAccessManager m_network;

    std::optional<AuthSession> m_session;
    bool m_loaded = false;
    std::optional<QFuture<void>> m_loading;
    std::optional<QFuture<SessionResult>> m_refreshing;
    std::unique_ptr<ScheduledCall> m_autoRefresh;
    std::unique_ptr<ScheduledCall> m_firstAutoRefresh;
    bool m_autoRefreshRunning = false;
};

// The application's client for a project: the session in the Secret Service where one runs, else in a
// file only the user can read.
[[nodiscard]] std::unique_ptr<AuthClient> makeSupabaseAuthClient(QUrl projectUrl, QString publicKey, Clock &clock);
