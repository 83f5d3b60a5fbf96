// The session store against a real Secret Service: the gnome-keyring of the test's desktop session.
#include "platform/auth/SessionStore.h"
#include "platform/auth/SupabaseAuthClient.h"

#include "AuthPeerFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {
const QString kEmail = u"ann@example.com"_s;
const QString kPassword = u"s3cret-pass"_s;
} // namespace

class KeyringSessionTest : public QObject
{
    Q_OBJECT

private:
    // Every file under the test's home and data folders whose bytes hold `secret`.
    static QStringList filesHolding(const QString &root, const QString &secret)
    {
        QStringList holding;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
                holding << file.fileName();
        }
        return holding;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY2(bus, "no session bus: run under scripts/with-desktop");
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(u"org.freedesktop.secrets"_s).value(), 30000);
    }

    void sessionLivesInTheKeyringAcrossRestartsAndGoesAtSignOut()
    {
        AuthPeerFixture auth(kEmail, kPassword);
        const QString key = sessionStorageKey(auth.peer.projectUrl());
        AuthSession signedIn;
        {
            const auto client = makeSupabaseAuthClient(auth.peer.projectUrl(), auth.peer.publicKey(), auth.clock);
            const auto result = QCoro::waitFor(client->signInWithPassword(kEmail, kPassword));
            QVERIFY(result);
            signedIn = result.value();
        }
        QVERIFY(auth.logs.contains(u"Session kept in the Secret Service"_s));
        QVERIFY2(filesHolding(auth.environment.root(), signedIn.refreshToken).isEmpty(), "a file holds the session");

        // A restart: the new client reads the session back from the keyring, without asking the server.
        const int requestsBefore = auth.server.requestCount();
        const auto restarted = makeSupabaseAuthClient(auth.peer.projectUrl(), auth.peer.publicKey(), auth.clock);
        const auto restored = QCoro::waitFor(restarted->session());
        QVERIFY(restored);
        QCOMPARE(restored->refreshToken, signedIn.refreshToken);
        QCOMPARE(restored->userId, signedIn.userId);
        QCOMPARE(auth.server.requestCount(), requestsBefore);

        QVERIFY(!QCoro::waitFor(restarted->signOut()));
        KeychainSessionStore keyring(key);
        QCOMPARE(QCoro::waitFor(keyring.read()), std::nullopt);
        QCOMPARE(auth.peer.activeSessionCount(kEmail), 0);
    }
};

QTEST_GUILESS_MAIN(KeyringSessionTest)
#include "KeyringSession.moc"
