#include "services/SupabaseManager.h"

#include "platform/Async.h"
#include "platform/auth/AuthWire.h"
#include "platform/auth/SupabaseAuthClient.h"

#include "AuthPeerFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Endpoint = FakeAuthPeer::Endpoint;

namespace {

const QString kEmail = u"ann@example.com"_s;
const QString kPassword = u"s3cret-pass"_s;

FakeHttpServer::Response answer(int status, const QByteArray &body)
{
    FakeHttpServer::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// Where each NOTIFY signal of the manager was emitted.
struct EmittingThreads {
    QList<QThread *> threads;

    void watch(SupabaseManager &manager)
    {
        for (auto signal : {&SupabaseManager::sessionChanged, &SupabaseManager::isLoadingChanged,
                            &SupabaseManager::errorMessageChanged})
            QObject::connect(&manager, signal, &manager, [this] { threads.append(QThread::currentThread()); },
                             Qt::DirectConnection);
    }
};

// The callers below run on a worker thread and note whether they resumed there: 1 or 0 for the answer,
// -2 when they came back on another thread.
QCoro::Task<> signInFrom(SupabaseManager *manager, QString email, QString password, std::atomic<int> *result)
{
    QThread *const caller = QThread::currentThread();
    const bool succeeded = co_await manager->signIn(email, password);
    result->store(QThread::currentThread() != caller ? -2 : succeeded ? 1 : 0);
}

QCoro::Task<> freshTokenFrom(SupabaseManager *manager, std::atomic<int> *result)
{
    QThread *const caller = QThread::currentThread();
    const auto token = co_await manager->getFreshAccessToken();
    result->store(QThread::currentThread() != caller ? -2 : token ? 1 : 0);
}

} // namespace

class SupabaseManagerTest : public QObject
{
    Q_OBJECT

private:
    std::optional<AuthPeerFixture> m_auth;
    AppEnvironment m_appEnv;
    QStringList m_storePaths; // one per client the manager creates, in order; the last one repeats
    SupabaseAuthTiming m_timing; // of the clients the manager creates

    QString storePath(int index) const
    {
        return m_auth->environment.path(u"data/Quorvel/session-%1.json"_s.arg(index));
    }

    std::unique_ptr<SupabaseManager> makeManager(bool configured = true)
    {
        auto manager = std::make_unique<SupabaseManager>(m_appEnv);
        if (configured && !manager->configure())
            qFatal("configure failed");
        return manager;
    }

    QStringList managerLines() const { return m_auth->logs.texts(u"SupabaseManager"_s); }

    std::optional<AuthSession> storeSessionOutside(const QString &path)
    {
        SupabaseAuthClient client(m_auth->peer.projectUrl(), m_auth->peer.publicKey(), m_auth->clock,
                                  std::make_unique<FileSessionStore>(path));
        const auto result = QCoro::waitFor(client.signInWithPassword(kEmail, kPassword));
        return result ? std::optional(result.value()) : std::nullopt;
    }

private Q_SLOTS:
    void init()
    {
        m_auth.emplace(kEmail, kPassword);
        qputenv("SUPABASE_URL", m_auth->peer.projectUrl().toString().toUtf8());
        qputenv("SUPABASE_ANON_KEY", m_auth->peer.publicKey().toUtf8());
        m_storePaths = {storePath(0)};
        m_timing = SupabaseAuthTiming();
        m_appEnv = AppEnvironment();
        m_appEnv.clock = &m_auth->clock;
        m_appEnv.makeAuthClient = [this, created = std::make_shared<int>(0)](QUrl url, QString key) {
            const QString path = m_storePaths.value(*created, m_storePaths.last());
            ++*created;
            return std::unique_ptr<AuthClient>(std::make_unique<SupabaseAuthClient>(
                url, key, m_auth->clock, std::make_unique<FileSessionStore>(path), m_timing));
        };
    }

    void cleanup()
    {
        // Replaced clients are deleted from the event loop; let that happen while their clock still exists.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<LogCapture::Line> leaking = m_auth->linesWithIssuedTokens();
        QVERIFY2(leaking.isEmpty(), qPrintable(u"token in log line: "_s + leaking.value(0).text.left(60)));
        qunsetenv("SUPABASE_URL");
        qunsetenv("SUPABASE_ANON_KEY");
        m_auth.reset();
    }

    void configure_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QtMsgType>("level");
        QTest::newRow("url and key") << QByteArray("peer") << QByteArray("test-public-key") << true << QtInfoMsg;
        QTest::newRow("no url") << QByteArray() << QByteArray("test-public-key") << false << QtCriticalMsg;
        QTest::newRow("url is not a url") << QByteArray("not a url") << QByteArray("test-public-key") << false
                                          << QtCriticalMsg;
        QTest::newRow("url without scheme") << QByteArray("example.supabase.co") << QByteArray("test-public-key")
                                            << false << QtCriticalMsg;
        QTest::newRow("no key") << QByteArray("peer") << QByteArray() << false << QtCriticalMsg;
        // No accounts configured at all is an ordinary offline set-up, not an error.
        QTest::newRow("neither") << QByteArray() << QByteArray() << false << QtInfoMsg;
    }

    void configure()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, key);
        QFETCH(bool, configured);
        if (url == "peer")
            url = m_auth->peer.projectUrl().toString().toUtf8();
        url.isEmpty() ? qunsetenv("SUPABASE_URL") : qputenv("SUPABASE_URL", url);
        key.isEmpty() ? qunsetenv("SUPABASE_ANON_KEY") : qputenv("SUPABASE_ANON_KEY", key);
        auto manager = makeManager(false);
        QSignalSpy loadingSpy(manager.get(), &SupabaseManager::isLoadingChanged);

        QCOMPARE(manager->configure(), configured);
        QCOMPARE(manager->hasClient(), configured);
        if (configured) {
            QCOMPARE(managerLines(), QStringList{u"Supabase client configured for "_s + QString::fromUtf8(url)});
            return;
        }
        QCOMPARE(managerLines(), QStringList{u"Missing SUPABASE_URL or SUPABASE_ANON_KEY in .env"_s});
        QTEST(m_auth->logs.lines().last().level, "level");
        if (url.isEmpty() && key.isEmpty()) { // said once, however often the set-up runs
            QVERIFY(!manager->configure());
            QCOMPARE(managerLines().size(), 1);
        }

        // Without a client, a sign-in says so and leaves the loading flag alone; the token calls give nothing.
        QVERIFY(!QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        QCOMPARE(manager->errorMessage(), std::optional(u"Supabase not configured"_s));
        QCOMPARE(loadingSpy.count(), 0);
        QVERIFY(!QCoro::waitFor(manager->getFreshAccessToken()));
        QVERIFY(!QCoro::waitFor(manager->forceRefreshToken()));
        QCOMPARE(m_auth->server.requestCount(), 0);
    }

    void failedConfigureKeepsTheEarlierClient()
    {
        auto manager = makeManager();
        qunsetenv("SUPABASE_ANON_KEY");
        QVERIFY(!manager->configure());
        QVERIFY(manager->hasClient());
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
    }

    void signInWithWrongThenRightPassword()
    {
        auto manager = makeManager();
        QList<std::optional<QString>> messages;
        QList<bool> loading;
        connect(manager.get(), &SupabaseManager::errorMessageChanged, this,
                [&] { messages.append(manager->errorMessage()); });
        connect(manager.get(), &SupabaseManager::isLoadingChanged, this, [&] { loading.append(manager->isLoading()); });

        QVERIFY(!QCoro::waitFor(manager->signIn(kEmail, u"wrong-password"_s)));
        QCOMPARE(manager->errorMessage(), std::optional(u"Invalid login credentials"_s));
        QVERIFY(!manager->session());
        QCOMPARE(loading, (QList<bool>{true, false}));
        QVERIFY(managerLines().contains(u"Sign in failed: Invalid login credentials"_s));

        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        // The old message went as soon as the second attempt started.
        QCOMPARE(messages, (QList<std::optional<QString>>{u"Invalid login credentials"_s, std::nullopt}));
        QCOMPARE(loading, (QList<bool>{true, false, true, false}));
        QVERIFY(manager->session());
        QCOMPARE(manager->session()->email, kEmail);
        QVERIFY(managerLines().contains(u"Sign in successful for ann@example.com"_s));
        QVERIFY(managerLines().contains(u"Auth state changed: signedIn"_s));
    }

    void failedSignInKeepsTheSession()
    {
        auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        const auto session = manager->session();
        QVERIFY(!QCoro::waitFor(manager->signIn(u"bob@example.com"_s, kPassword)));
        QCOMPARE(manager->session(), session);
        QVERIFY(!manager->isLoading());
    }

    void signUp_data()
    {
        QTest::addColumn<bool>("confirmationRequired");
        QTest::newRow("with an immediate session") << false;
        QTest::newRow("address to confirm first") << true;
    }

    void signUp()
    {
        QFETCH(bool, confirmationRequired);
        m_auth->peer.setEmailConfirmationRequired(confirmationRequired);
        auto manager = makeManager();

        QVERIFY(QCoro::waitFor(manager->signUp(u"bob@example.com"_s, kPassword)));
        QCOMPARE(manager->isSignedIn(), !confirmationRequired);
        QVERIFY(!manager->isLoading());
        QVERIFY(!manager->errorMessage());
        QVERIFY(managerLines().contains(u"Sign up successful for bob@example.com"_s));
    }

    void failedSignUpShowsTheServersMessage()
    {
        auto manager = makeManager();
        QVERIFY(!QCoro::waitFor(manager->signUp(kEmail, kPassword)));
        QCOMPARE(manager->errorMessage(), std::optional(u"User already registered"_s));
        QVERIFY(!manager->isLoading());
        QVERIFY(managerLines().contains(u"Sign up failed: User already registered"_s));
    }

    void signOut()
    {
        auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        QCoro::waitFor(manager->signOut());
        QVERIFY(!manager->session());
        QCOMPARE(m_auth->peer.activeSessionCount(kEmail), 0);
        QVERIFY(managerLines().contains(u"Signed out"_s));
        QVERIFY(!QFile::exists(storePath(0)));
    }

    void failedSignOut_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error keeps the session")
            << 500 << QByteArray(R"({"code":"unexpected_failure","message":"Error logging out user"})") << false
            << u"Error logging out user"_s;
        QTest::newRow("gateway unavailable keeps the session")
            << 503 << QByteArray("<html>Service Unavailable</html>") << false << QString();
        QTest::newRow("no answer in time keeps the session") << 0 << QByteArray() << false << QString();
        // Signed out elsewhere: the server no longer knows the token, and the user must still get out.
        QTest::newRow("token refused signs out here")
            << 401 << QByteArray(R"({"code":"bad_jwt","message":"invalid JWT"})") << true << QString();
        QTest::newRow("session gone signs out here")
            << 403 << QByteArray(R"({"code":"session_not_found","message":"Session not found"})") << true << QString();
    }

    void failedSignOut()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedOut);
        QFETCH(QString, error);
        if (status == 0) {
            // This row is about the time-out: the peer stays silent far beyond it.
            m_timing.transferTimeout = 2s;
            FakeHttpServer::Response silent = answer(204, {});
            silent.delay = 600s;
            m_auth->peer.answerNext(Endpoint::Logout, silent);
        } else {
            m_auth->peer.answerNext(Endpoint::Logout, answer(status, body));
        }
        auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        const auto session = manager->session();
        QCoro::waitFor(manager->signOut());
        QVERIFY(!manager->isLoading());
        if (signedOut) {
            QVERIFY(!manager->session());
            QVERIFY(!manager->errorMessage());
            QVERIFY(managerLines().contains(u"Signed out"_s));
            QVERIFY(!QFile::exists(storePath(0)));
            return;
        }
        QCOMPARE(manager->session(), session);
        QVERIFY(QFile::exists(storePath(0)));
        QVERIFY(manager->errorMessage() && !manager->errorMessage()->isEmpty());
        if (!error.isEmpty())
            QCOMPARE(*manager->errorMessage(), error);
        QVERIFY(managerLines().contains(u"Sign out failed: "_s + *manager->errorMessage()));
        QVERIFY(!managerLines().contains(u"Signed out"_s));

        // The user tries again once the server is back.
        QCoro::waitFor(manager->signOut());
        QVERIFY(!manager->session());
        QCOMPARE(m_auth->peer.activeSessionCount(kEmail), 0);
    }

    void restoreAtStartUp()
    {
        const auto stored = storeSessionOutside(storePath(0));
        QVERIFY(stored);
        m_auth->server.clearRequests();

        auto manager = makeManager();
        QCoro::waitFor(manager->restoreSession());
        QCOMPARE(manager->session(), stored);
        QCOMPARE(m_auth->server.requestCount(), 0);
        const QString uuid = stored->userId.toUpper();
        QVERIFY(managerLines().contains(u"Restored existing session for user "_s + uuid));
    }

    void restoreWithoutAStoredSession_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing stored") << true << u"No existing session to restore"_s;
        QTest::newRow("not configured") << false << u"No existing session to restore"_s;
    }

    void restoreWithoutAStoredSession()
    {
        QFETCH(bool, configured);
        QFETCH(QString, line);
        auto manager = makeManager(configured);
        QCoro::waitFor(manager->restoreSession());
        QVERIFY(!manager->session());
        QVERIFY(managerLines().contains(line));
    }

    void tokenOnExpiryIsRenewedOnceForTwoCallers()
    {
        auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        const AuthSession first = *manager->session();
        QSignalSpy sessionSpy(manager.get(), &SupabaseManager::sessionChanged);

        // Still fresh: handed out as it is, and writing the equal session back notifies nobody.
        QCOMPARE(QCoro::waitFor(manager->getFreshAccessToken()), std::optional(first.accessToken));
        QCOMPARE(sessionSpy.count(), 0);

        m_auth->clock.advance(3550s);
        auto a = manager->getFreshAccessToken();
        auto b = manager->getFreshAccessToken();
        const auto tokenA = QCoro::waitFor(std::move(a));
        const auto tokenB = QCoro::waitFor(std::move(b));

        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
        QVERIFY(tokenA && *tokenA != first.accessToken);
        QCOMPARE(tokenB, tokenA);
        QCOMPARE(manager->session()->accessToken, *tokenA);
        QCOMPARE(sessionSpy.count(), 1);
    }

    void forceRefresh()
    {
        auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        const AuthSession first = *manager->session();

        const auto token = QCoro::waitFor(manager->forceRefreshToken());
        QVERIFY(token && *token != first.accessToken);
        QCOMPARE(manager->session()->accessToken, *token);
        QVERIFY(manager->session()->refreshToken != first.refreshToken);
        QVERIFY(managerLines().contains(u"Force-refreshed token for user "_s + first.userId.toUpper().left(8)));
    }

    void forceRefreshWithoutASession()
    {
        auto manager = makeManager();
        QVERIFY(!QCoro::waitFor(manager->forceRefreshToken()));
        QVERIFY(managerLines().contains(u"Force refresh failed: Auth session missing."_s));
        QVERIFY(!QCoro::waitFor(manager->getFreshAccessToken()));
        QVERIFY(managerLines().contains(u"Failed to get fresh token: Auth session missing."_s));
    }

    void backgroundRenewalReachesTheSession()
    {
        auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        const AuthSession first = *manager->session();
        for (int i = 0; i < 117; ++i)
            m_auth->clock.advance(30s);
        QTRY_VERIFY(manager->session() && manager->session()->accessToken != first.accessToken);
        QVERIFY(managerLines().contains(u"Auth state changed: tokenRefreshed"_s));
        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
    }

    void sessionEndedElsewhereSignsOut()
    {
        auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        m_auth->peer.endAllSessions(kEmail);
        QVERIFY(!QCoro::waitFor(manager->forceRefreshToken()));
        QVERIFY(!manager->session());
        QVERIFY(managerLines().contains(u"Auth state changed: signedOut"_s));
    }

    void reconfiguredManagerIgnoresTheEarlierClient()
    {
        // Each client finds a different stored session and reports it once it exists.
        const auto earlier = storeSessionOutside(storePath(0));
        const auto later = storeSessionOutside(storePath(1));
        QVERIFY(earlier && later);
        m_storePaths = {storePath(0), storePath(1)};
        auto manager = makeManager();
        QVERIFY(manager->configure());

        // The earlier client reports first: once the later one's session is in, the earlier report has come
        // and gone without reaching the manager.
        QTRY_COMPARE(manager->session(), later);
        QCOMPARE(managerLines().count(u"Auth state changed: initialSession"_s), 1);
    }

    void stateIsWrittenOnTheGuiThreadWhoeverCalls()
    {
        QThread worker;
        worker.start();
        QObject anchor;
        anchor.moveToThread(&worker);
        auto unconfigured = makeManager(false);
        auto manager = makeManager();
        EmittingThreads threads;
        threads.watch(*unconfigured);
        threads.watch(*manager);

        std::atomic<int> rejected{-1}, signedIn{-1}, token{-1};
        QMetaObject::invokeMethod(&anchor, [&] {
            detach(signInFrom(unconfigured.get(), kEmail, kPassword, &rejected));
            detach(signInFrom(manager.get(), kEmail, kPassword, &signedIn));
        });
        QTRY_VERIFY(rejected != -1 && signedIn != -1);
        m_auth->clock.advance(3550s);
        QMetaObject::invokeMethod(&anchor, [&] { detach(freshTokenFrom(manager.get(), &token)); });
        QTRY_VERIFY(token != -1);
        worker.quit();
        worker.wait();

        QCOMPARE(rejected.load(), 0);
        QCOMPARE(signedIn.load(), 1);
        QCOMPARE(token.load(), 1);
        QCOMPARE(unconfigured->errorMessage(), std::optional(u"Supabase not configured"_s));
        QVERIFY(manager->session());
        QCOMPARE(m_auth->peer.requests(Endpoint::RefreshGrant).size(), 1);
        QVERIFY(threads.threads.size() >= 5); // message; loading twice, session, renewed session
        for (QThread *thread : std::as_const(threads.threads))
            QCOMPARE(thread, QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(SupabaseManagerTest)
#include "SupabaseManager.moc"
