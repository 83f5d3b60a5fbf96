#include "platform/linux/AccessibilityBus.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 30000;

QDBusMessage statusCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                       u"org.freedesktop.DBus.Properties"_s, method);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s;
    return call;
}

std::optional<bool> isEnabled()
{
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(statusCall(u"Get"_s));
    if (!reply.isValid())
        return std::nullopt;
    return reply.value().variant().toBool();
}

bool setEnabled(bool enabled)
{
    QDBusMessage call = statusCall(u"Set"_s);
    call << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

// The child's part in killedRunIsUndone: a running Quorvel that has switched the status on, until it is
// killed.
int holdExposure(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AccessibilityExposure exposure(nullptr, QString::fromLocal8Bit(argv[2]));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&poll] {
        if (isEnabled() == std::optional(true)) {
            std::puts("on");
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(20);
    return app.exec();
}

} // namespace

// The accessibility bus of scripts/with-desktop's session (at-spi-bus-launcher), whose "IsEnabled" status
// starts false as on any desktop without a screen reader.
class AccessibilityBusDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected() || !isEnabled())
            QSKIP("needs the session and accessibility buses of scripts/with-desktop");
    }

    void cleanupTestCase()
    {
        // Other tests of the session read applications that expose themselves only while it is true.
        setEnabled(true);
    }

    void statusFollowsThePreferenceAndIsRestoredAtQuit_data()
    {
        QTest::addColumn<QVariant>("preference");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no preference: enabled") << QVariant() << true;
        QTest::newRow("true") << QVariant(u"true"_s) << true;
        QTest::newRow("false: left as it is") << QVariant(u"false"_s) << false;
    }

    void statusFollowsThePreferenceAndIsRestoredAtQuit()
    {
        QFETCH(QVariant, preference);
        QFETCH(bool, enabled);
        TestEnvironment environment;
        if (preference.isValid())
            environment.userDefaults().setValue(u"exposeAccessibility"_s, preference);
        const QString marker = environment.path(u"data/Quorvel/marker"_s);
        QVERIFY(setEnabled(false));

        LogCapture log;
        {
            AccessibilityExposure exposure(&environment.userDefaults(), marker);
            if (enabled) {
                QTRY_COMPARE_WITH_TIMEOUT(isEnabled(), std::optional(true), kWaitMs);
                QVERIFY(QFile::exists(marker)); // written before the status went on
            } else {
                QCOMPARE(isEnabled(), std::optional(false)); // nothing was sent: no answer to wait for
                QCOMPARE(log.texts(u"AccessibilityBus"_s),
                         QStringList{u"exposeAccessibility is false: the accessibility bus status is left alone"_s});
            }
        }
        // The quit: off again, as before.
        QCOMPARE(isEnabled(), std::optional(false));
        QVERIFY(!QFile::exists(marker));
    }

    void statusThatWasOnStaysOnAfterQuit()
    {
        TestEnvironment environment;
        const QString marker = environment.path(u"data/Quorvel/marker"_s);
        QVERIFY(setEnabled(true));
        LogCapture log;
        {
            AccessibilityExposure exposure(&environment.userDefaults(), marker);
            QTRY_VERIFY_WITH_TIMEOUT(
                log.contains(u"The accessibility bus status is on already: Quorvel leaves it on at quit"_s), kWaitMs);
        }
        QCOMPARE(isEnabled(), std::optional(true));
        QVERIFY(!QFile::exists(marker));
    }

    // A Quorvel that switched the status on from off is killed (kill -9): it stays on, and the marker says
    // whose it is. The next start undoes it: at its own quit when it exposes the applications too, at once
    // when it is told to leave the status alone.
    void killedRunIsUndoneByTheNextStart_data()
    {
        QTest::addColumn<bool>("expose");
        QTest::newRow("next start exposes: off at its quit") << true;
        QTest::newRow("next start leaves it alone: off at once") << false;
    }

    void killedRunIsUndoneByTheNextStart()
    {
        QFETCH(bool, expose);
        TestEnvironment environment;
        const QString marker = environment.path(u"data/Quorvel/marker"_s);
        QVERIFY(setEnabled(false));

        QProcess run;
        run.start(QCoreApplication::applicationFilePath(), {u"--hold-exposure"_s, marker});
        QVERIFY(run.waitForStarted(kWaitMs));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += run.readAllStandardOutput()).contains("on\n"), kWaitMs);
        run.kill();
        QVERIFY(run.waitForFinished(kWaitMs));
        QCOMPARE(isEnabled(), std::optional(true));
        QVERIFY(QFile::exists(marker));

        environment.userDefaults().setValue(u"exposeAccessibility"_s, expose);
        {
            AccessibilityExposure next(&environment.userDefaults(), marker);
            if (expose) {
                QCoreApplication::processEvents();
                QCOMPARE(isEnabled(), std::optional(true));
                QVERIFY(QFile::exists(marker));
            } else {
                QCOMPARE(isEnabled(), std::optional(false));
                QVERIFY(!QFile::exists(marker));
            }
        }
        QCOMPARE(isEnabled(), std::optional(false));
        QVERIFY(!QFile::exists(marker));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--hold-exposure") == 0)
        return holdExposure(argc, argv);
    QCoreApplication app(argc, argv);
    AccessibilityBusDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AccessibilityBusDesktop.moc"
