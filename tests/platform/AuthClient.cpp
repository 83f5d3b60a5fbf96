#include "platform/auth/AuthWire.h"
#include "platform/auth/SupabaseAuthClient.h"

#include "AuthPeerFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Endpoint = FakeAuthPeer::Endpoint;

namespace {

const QString kEmail = u"ann@example.com"_s;
const QString kPassword = u"s3cret-pass"_s;

int fileMode(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

FakeHttpServer::Response answer(int status, const QByteArray &body, const QString &contentType = u"application/json"_s,
                                std::chrono::milliseconds delay = 0ms)
{
    FakeHttpServer::Response response;
    response.status = status;
    response.body = body;
    response.contentType = contentType;
    response.delay = delay;
    return response;
}

struct EventRecorder {
    QList<AuthChangeEvent> events;
    QList<std::optional<AuthSession>> sessions;

    void attach(AuthClient &client)
    {
        QObject::connect(&client, &AuthClient::authStateChanged, &client,
                         [this](AuthChangeEvent event, const std::optional<AuthSession> &session) {
                             events.append(event);
                             sessions.append(session);
                         });
    }
    // The events after the initial one, which every client reports once on its own.
    [[nodiscard]] QList<AuthChangeEvent> changes() const
    {
        QList<AuthChangeEvent> list = events;
        list.removeAll(AuthChangeEvent::initialSession);
        return list;
    }
};

} // namespace

class AuthClientTest : public QObject
{
    Q_OBJECT

private:
    std::optional<AuthPeerFixture> m_auth;

    QString storePath() const { return m_auth->environment.path(u"data/Quorvel/sb-127-auth-token.json"_s); }

    std::unique_ptr<SupabaseAuthClient> makeClient(SupabaseAuthTiming timing = {}, QUrl url = {})
    {
        return std::make_unique<SupabaseAuthClient>(url.isEmpty() ? m_auth->peer.projectUrl() : url,
                                                    m_auth->peer.publicKey(), m_auth->clock,
                                                    std::make_unique<FileSessionStore>(storePath()), timing);
    }

    AuthSession signedIn(AuthClient &client)
    {
        const auto result = QCoro::waitFor(client.signInWithPassword(kEmail, kPassword));
        if (!result)
            qFatal("sign-in failed: %s", qUtf8Printable(result.error().message));
        return result.value();
    }

    std::optional<AuthSession> storedSession() const
    {
        QFile file(storePath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return authSessionFromStoredBytes(file.readAll());
    }

private Q_SLOTS:
    void init()
    {
        m_auth.emplace(kEmail, kPassword);
    }

    void cleanup()
    {
        // Whatever a test did, no token the service handed out shows up in a log line.
        const QList<LogCapture::Line> leaking = m_auth->linesWithIssuedTokens();
        QVERIFY2(leaking.isEmpty(), qPrintable(u"token in log line: "_s + leaking.value(0).category));
        m_auth.reset();
    }

    void errorBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("current shape") << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
                                       << u"invalid_credentials"_s << u"Invalid login credentials"_s;
        QTest::newRow("legacy shape") << QByteArray(R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})")
                                      << u"over_request_rate_limit"_s << u"Request rate limit reached"_s;
        QTest::newRow("gateway") << QByteArray(R"({"message":"Invalid API key","hint":"Double check"})") << QString()
                                 << u"Invalid API key"_s;
        QTest::newRow("oauth shape") << QByteArray(R"({"error":"invalid_request","error_description":"Bad grant"})")
                                     << QString() << u"Bad grant"_s;
        QTest::newRow("html page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << QString()
                                   << u"Unexpected error"_s;
        QTest::newRow("empty") << QByteArray() << QString() << u"Unexpected error"_s;
        QTest::newRow("not utf-8") << QByteArray("\xff\xfe{") << QString() << u"Unexpected error"_s;
    }

    void errorBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const AuthError error = authErrorFromResponse(400, body);
        QCOMPARE(error.kind, AuthError::Kind::Api);
        QCOMPARE(error.httpStatus, 400);
        QCOMPARE(error.code, code);
        QCOMPARE(error.message, message);
    }

    void signIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("right password") << kEmail << kPassword << QString() << 200 << QString();
        QTest::newRow("address in capitals") << u"Ann@Example.com"_s << kPassword << QString() << 200 << QString();
        QTest::newRow("wrong password") << kEmail << u"nope-nope"_s << QString() << 400 << u"Invalid login credentials"_s;
        QTest::newRow("unknown address") << u"bob@example.com"_s << kPassword << QString() << 400
                                         << u"Invalid login credentials"_s;
        QTest::newRow("unconfirmed address") << u"new@example.com"_s << kPassword << QString() << 400
                                             << u"Email not confirmed"_s;
        QTest::newRow("wrong public key") << kEmail << kPassword << u"other-key"_s << 401 << u"Invalid API key"_s;
    }

    void signIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, publicKey);
        QFETCH(int, status);
        QFETCH(QString, message);
        m_auth->peer.addUser(u"new@example.com"_s, kPassword, false);
        auto client = publicKey.isEmpty()
            ? makeClient()
            : std::make_unique<SupabaseAuthClient>(m_auth->peer.projectUrl(), publicKey, m_auth->clock,
                                                   std::make_unique<FileSessionStore>(storePath()));
        EventRecorder recorder;
        recorder.attach(*client);

        const auto result = QCoro::waitFor(client->signInWithPassword(email, password));

        const auto requests = m_auth->peer.requests(Endpoint::PasswordGrant);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].header(u"apikey"_s), publicKey.isEmpty() ? m_auth->peer.publicKey() : publicKey);
        QCOMPARE(requests[0].header(u"X-Supabase-Api-Version"_s), u"2024-01-01"_s);
        QCOMPARE(QJsonDocument::fromJson(requests[0].body).object(),
                 (QJsonObject{{u"email"_s, email}, {u"password"_s, password}}));
        if (status != 200) {
            QVERIFY(!result);
            QCOMPARE(result.error().httpStatus, status);
            QCOMPARE(result.error().message, message);
            QVERIFY(recorder.changes().isEmpty());
            QVERIFY(!QFile::exists(storePath()));
            return;
        }
        QVERIFY(result);
        QCOMPARE(result->email, kEmail);
        QCOMPARE(result->expiresAt, m_auth->clock.now().addSecs(3600));
        QCOMPARE(recorder.changes(), QList{AuthChangeEvent::signedIn});
        QCOMPARE(recorder.sessions.last(), std::optional(result.value()));
        QCOMPARE(storedSession(), std::optional(result.value()));
        QCOMPARE(fileMode(storePath()), 0600);
    }

    void signUp_data()
    {
        QTest::addColumn<bool>("confirmationRequired");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("expectSession");
        QTest::addColumn<QString>("message");
        QTest::newRow("immediate session") << false << u"bob@example.com"_s << kPassword << true << QString();
        QTest::newRow("address to confirm first") << true << u"bob@example.com"_s << kPassword << false << QString();
        QTest::newRow("weak password") << false << u"bob@example.com"_s << u"abc"_s << false
                                       << u"Password should be at least 6 characters."_s;
        QTest::newRow("already registered") << false << kEmail << kPassword << false << u"User already registered"_s;
        QTest::newRow("no address") << false << QString() << kPassword << false << u"An email address is required"_s;
    }

    void signUp()
    {
        QFETCH(bool, confirmationRequired);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, expectSession);
        QFETCH(QString, message);
        m_auth->peer.setEmailConfirmationRequired(confirmationRequired);
        auto client = makeClient();
        EventRecorder recorder;
        recorder.attach(*client);

        const auto result = QCoro::waitFor(client->signUp(email, password));

        QCOMPARE(m_auth->peer.requests(Endpoint::SignUp).size(), 1);
        if (!message.isEmpty()) {
            QVERIFY(!result);
            QCOMPARE(result.error().message, message);
            return;
        }
        QVERIFY(result);
        QVERIFY(!result->userId.isEmpty());
        QCOMPARE(result->email, email);
        QCOMPARE(result->session.has_value(), expectSession);
        QCOMPARE(recorder.changes(), expectSession ? QList{AuthChangeEvent::signedIn} : QList<AuthChangeEvent>{});
        QCOMPARE(storedSession(), result->session);
    }

    void refreshRotatesTheStoredToken()
    {
        auto client = makeClient();
        EventRecorder recorder;
        recorder.attach(*client);
        const AuthSession first = signedIn(*client);
        m_auth->clock.advance(10min);

        const auto renewed = QCoro::waitFor(client->refreshSession());
        QVERIFY(renewed);
        QVERIFY(renewed->refreshToken != first.refreshToken);
        QVERIFY(renewed->accessToken != first.accessToken);
        QCOMPARE(renewed->expiresAt, m_auth->clock.now().addSecs(3600));
        QCOMPARE(storedSession(), std::optional(renewed.value()));
        QCOMPARE(recorder.changes(), (QList{AuthChangeEvent::signedIn, AuthChangeEvent::tokenRefreshed}));
        QCOMPARE(QJsonDocument::fromJson(m_auth->peer.requests(Endpoint::RefreshGrant).at(0).body).object(),
                 (QJsonObject{{u"refresh_token"_s, first.refreshToken}}));

        // The next launch renews with the rotated token, which the service still honours.
        client.reset();
        auto next = makeClient();
        const auto again = QCoro::waitFor(next->refreshSession());
        QVERIFY(again);
        QCOMPARE(QJsonDocument::fromJson(m_auth->peer.requests(Endpoint::RefreshGrant).at(1).body).object(),
                 (QJsonObject{{u"refresh_token"_s, renewed->refreshToken}}));
    }

    void concurrentCallersShareOneRefresh()
    {
        auto client = makeClient();
        const AuthSession first = signedIn(*client);
        m_auth->clock.advance(3550s); // inside the margin before expiry

        auto a = client->session();
        auto b = client->session();
        auto c = client->refreshSession();
        const auto ra = QCoro::waitFor(std::move(a));
        const auto rb = QCoro::waitFor(std::move(b));
        const auto rc = QCoro::waitFor(std::move(c));

        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
        QVERIFY(ra && rb && rc);
        QVERIFY(ra->accessToken != first.accessToken);
        QCOMPARE(rb.value(), ra.value());
        QCOMPARE(rc.value(), ra.value());

        // Fresh again: handed out without asking the service.
        QCOMPARE(QCoro::waitFor(client->session()).value(), ra.value());
        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
    }

    void autoRefreshRenewsBeforeExpiry()
    {
        auto client = makeClient();
        EventRecorder recorder;
        recorder.attach(*client);
        signedIn(*client);
        client->startAutoRefresh();

        for (int i = 0; i < 116; ++i) // 3480 s: exactly two minutes left, not yet due
            m_auth->clock.advance(30s);
        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 0);

        m_auth->clock.advance(30s);
        QVERIFY(QTest::qWaitFor([&] { return recorder.changes().size() == 2; }, 5000));
        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
        QCOMPARE(recorder.changes().last(), AuthChangeEvent::tokenRefreshed);
        QCOMPARE(storedSession(), recorder.sessions.last());

        // The renewed session is good for another hour: nothing more until it nears its own end.
        for (int i = 0; i < 100; ++i)
            m_auth->clock.advance(30s);
        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
    }

    void storedSessionRestoredAtStart()
    {
        AuthSession stored;
        {
            auto first = makeClient();
            stored = signedIn(*first);
        }
        m_auth->server.clearRequests();

        auto client = makeClient();
        EventRecorder recorder;
        recorder.attach(*client);
        QVERIFY(QTest::qWaitFor([&] { return !recorder.events.isEmpty(); }, 5000));
        QCOMPARE(recorder.events, QList{AuthChangeEvent::initialSession});
        QCOMPARE(recorder.sessions.first(), std::optional(stored));
        const auto current = QCoro::waitFor(client->session());
        QVERIFY2(current, qPrintable(current.error().message));
        QCOMPARE(current.value(), stored);
        QCOMPARE(m_auth->server.requestCount(), 0);
    }

    void expiredStoredSessionIsRenewedAtStart()
    {
        AuthSession stored;
        {
            auto first = makeClient();
            stored = signedIn(*first);
        }
        m_auth->clock.advance(2h);

        auto client = makeClient();
        EventRecorder recorder;
        recorder.attach(*client);
        const auto current = QCoro::waitFor(client->session());
        QVERIFY(current);
        QVERIFY(current->accessToken != stored.accessToken);
        QCOMPARE(current->userId, stored.userId);
        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return recorder.events.contains(AuthChangeEvent::initialSession); }, 5000));
        QCOMPARE(recorder.sessions.last(), std::optional(current.value()));
    }

    void unreadableStoredSession_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not json") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("no refresh token") << QByteArray(R"({"access_token":"a","expires_at":1,"user":{"id":"u"}})");
        QTest::newRow("empty") << QByteArray();
        // Found by the input fuzz test: the time overflowed on its way to a date and came back as another.
        QTest::newRow("expiry past any date")
            << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":1.8e48,"user":{"id":"u"}})");
    }

    void unreadableStoredSession()
    {
        QFETCH(QByteArray, bytes);
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        QFile file(storePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        auto client = makeClient();
        const auto current = QCoro::waitFor(client->session());
        QVERIFY(!current);
        QCOMPARE(current.error().kind, AuthError::Kind::SessionMissing);
        QCOMPARE(current.error().message, u"Auth session missing."_s);
        QCOMPARE(m_auth->server.requestCount(), 0);
    }

    void storedSessionThatIsNoSmallFile_data()
    {
        QTest::addColumn<TestEnvironment::HostileFile>("kind");
        QTest::newRow("a FIFO nobody writes to") << TestEnvironment::HostileFile::Fifo;
        QTest::newRow("a link to /dev/zero") << TestEnvironment::HostileFile::EndlessDevice;
        QTest::newRow("past 1 MB") << TestEnvironment::HostileFile::LargerThanOneMegabyte;
    }

    // Start-up neither hangs nor reads without end: the client starts signed out.
    void storedSessionThatIsNoSmallFile()
    {
        QFETCH(TestEnvironment::HostileFile, kind);
        TestEnvironment::makeHostileFile(storePath(), kind);
        auto client = makeClient();
        QCOMPARE(QCoro::waitFor(client->session()).error().kind, AuthError::Kind::SessionMissing);
    }

    void saveCutShortByACrashIsRemoved()
    {
        // Where the file system offers no unnamed temporary files, a save writes "<name>.XXXXXX" first and
        // renames it into place; a kill between the two leaves it behind, tokens and all.
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        const QString leftover = storePath() + u".aXbYcZ"_s;
        const QString unrelated = storePath() + u".backup-by-hand"_s;
        for (const QString &path : {leftover, unrelated}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"access_token":"left-behind"})");
        }

        auto client = makeClient();
        signedIn(*client);
        QVERIFY(!QFile::exists(leftover));
        QVERIFY(QFile::exists(unrelated));
        QVERIFY(QFile::exists(storePath()));
    }

    void storedFileIsPrivateEvenOverAnOpenOne()
    {
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        QFile file(storePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        file.close();
        QVERIFY(QFile::setPermissions(storePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(fileMode(storePath()), 0644);

        auto client = makeClient();
        signedIn(*client);
        QCOMPARE(fileMode(storePath()), 0600);
    }

    void refreshFailures_data()
    {
        QTest::addColumn<bool>("endSessionsOnServer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sessionKept");
        QTest::newRow("signed out elsewhere") << true << 400 << u"Invalid Refresh Token: Refresh Token Not Found"_s
                                              << false;
        QTest::newRow("server error") << false << 503 << u"Unexpected error"_s << true;
    }

    void refreshFailures()
    {
        QFETCH(bool, endSessionsOnServer);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, sessionKept);
        auto client = makeClient();
        EventRecorder recorder;
        recorder.attach(*client);
        const AuthSession session = signedIn(*client);
        if (endSessionsOnServer)
            m_auth->peer.endAllSessions(kEmail);
        else
            m_auth->peer.answerNext(Endpoint::RefreshGrant, answer(status, "<html>busy</html>", u"text/html"_s));

        const auto result = QCoro::waitFor(client->refreshSession());
        QVERIFY(!result);
        QCOMPARE(result.error().httpStatus, status);
        QCOMPARE(result.error().message, message);
        QCOMPARE(storedSession(), sessionKept ? std::optional(session) : std::nullopt);
        const QList<AuthChangeEvent> expected = sessionKept
            ? QList{AuthChangeEvent::signedIn}
            : QList{AuthChangeEvent::signedIn, AuthChangeEvent::signedOut};
        QCOMPARE(recorder.changes(), expected);
        QCOMPARE(QCoro::waitFor(client->session()).ok(), sessionKept);
    }

    void signOutEndsEverySession()
    {
        auto client = makeClient();
        EventRecorder recorder;
        recorder.attach(*client);
        const AuthSession session = signedIn(*client);
        {
            // The same account on another device.
            auto other = std::make_unique<SupabaseAuthClient>(
                m_auth->peer.projectUrl(), m_auth->peer.publicKey(), m_auth->clock,
                std::make_unique<FileSessionStore>(m_auth->environment.path(u"other.json"_s)));
            QVERIFY(QCoro::waitFor(other->signInWithPassword(kEmail, kPassword)));
        }
        QCOMPARE(m_auth->peer.activeSessionCount(kEmail), 2);

        const auto failure = QCoro::waitFor(client->signOut());
        QVERIFY(!failure);
        const auto requests = m_auth->peer.requests(Endpoint::Logout);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].query.value(u"scope"_s), u"global"_s);
        QCOMPARE(requests[0].header(u"Authorization"_s), u"Bearer "_s + session.accessToken);
        QCOMPARE(m_auth->peer.activeSessionCount(kEmail), 0);
        QCOMPARE(recorder.changes(), (QList{AuthChangeEvent::signedIn, AuthChangeEvent::signedOut}));
        QVERIFY(!QFile::exists(storePath()));

        // Nothing to end a second time.
        QVERIFY(!QCoro::waitFor(client->signOut()));
        QCOMPARE(m_auth->peer.requests(Endpoint::Logout).size(), 1);
    }

    void signOutWithAnEndedSessionStillForgetsIt()
    {
        auto client = makeClient();
        signedIn(*client);
        m_auth->peer.answerNext(Endpoint::Logout, answer(403, R"({"code":"session_not_found","message":"Session from session_id claim in JWT does not exist"})"));
        QVERIFY(!QCoro::waitFor(client->signOut()));
        QCOMPARE(QCoro::waitFor(client->session()).error().kind, AuthError::Kind::SessionMissing);
    }

    void unreachableService_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("connection refused") << u"refusing"_s;
        QTest::newRow("no answer in time") << u"silent"_s;
        QTest::newRow("an answer that never ends") << u"trickling"_s;
    }

    void unreachableService()
    {
        QFETCH(QString, peer);
        SupabaseAuthTiming timing;
        timing.transferTimeout = 300ms;
        m_auth->peer.answerNext(Endpoint::PasswordGrant, peer == u"trickling"_s
                                                             ? FakeHttpServer::neverEndingAnswer()
                                                             : answer(200, "{}", u"application/json"_s, 3s));
        auto client = makeClient(timing, peer == u"refusing"_s ? FakeHttpServer::refusingUrl() : QUrl());
        const auto result = QCoro::waitFor(client->signInWithPassword(kEmail, kPassword));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, AuthError::Kind::Network);
        if (peer == u"refusing"_s)
            QVERIFY(!result.error().message.isEmpty());
        else
            QCOMPARE(result.error().message, u"The request timed out."_s);
    }

    void clientDestroyedWhileARequestIsOut()
    {
        m_auth->peer.answerNext(Endpoint::PasswordGrant, answer(200, "{}", u"application/json"_s, 2s));
        auto client = makeClient();
        auto pending = client->signInWithPassword(kEmail, kPassword);
        QTRY_COMPARE(m_auth->server.requestCount(), 1); // the request is out
        client.reset();
        const auto result = QCoro::waitFor(std::move(pending));
        QVERIFY(!result);
    }
};

QTEST_GUILESS_MAIN(AuthClientTest)
#include "AuthClient.moc"
