#include "platform/accessibility/AccessibilityBus.h"

#include "LogCapture.h"
#include "PlantedLink.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSocketNotifier>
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

// The child's part in killedRunIsUndone and statusIsRestoredInARealDconfDatabase: a running Quorvel that
// switches the status on and says "on" once it is, until it is killed, or told to quit (restoring it) on
// its input.
int holdExposure(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::optional<AccessibilityExposure> exposure;
    exposure.emplace(nullptr, QString::fromLocal8Bit(argv[2]));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&poll] {
        if (isEnabled() == std::optional(true)) {
            std::puts("on");
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(20);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        exposure.reset(); // the quit
        app.quit();
    });
    return app.exec();
}

// A file's bytes and time stamp, or none where it does not exist.
std::optional<std::pair<QByteArray, QDateTime>> fileState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return std::pair(file.readAll(), QFileInfo(path).lastModified());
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
                QCOMPARE(QFileInfo(marker).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ReadUser | QFileDevice::WriteUser);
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

    // The marker goes where everything of Quorvel's goes, into a folder of ours only: with Quorvel's data
    // folder a link into someone else's folder, nothing is written there and the status is left off (without
    // the marker a killed run could not put it back); a marker found there is not ours to act on.
    void markerOnlyInAFolderOfOurs_data()
    {
        QTest::addColumn<PlantedLink::Target>("kind");
        QTest::newRow("a link to another user's folder") << PlantedLink::Target::otherUsersFolder;
        QTest::newRow("a link to another user's folder anyone may write into") << PlantedLink::Target::otherUsersOpenFolder;
        QTest::newRow("a link to a folder of the user's own anyone may write into") << PlantedLink::Target::worldWritableFolder;
    }

    void markerOnlyInAFolderOfOurs()
    {
        QFETCH(PlantedLink::Target, kind);
        TestEnvironment environment;
        const QString folder = environment.path(u"data/Quorvel"_s);
        PlantedLink planted(folder, kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        planted.seed(u"marker"_s, "the folder's owner's own\n");
        QVERIFY(setEnabled(false));
        LogCapture log;
        {
            AccessibilityExposure exposure(&environment.userDefaults(), QDir(folder).filePath(u"marker"_s));
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"the accessibility bus status is left off"_s), kWaitMs);
            QCOMPARE(isEnabled(), std::optional(false));
        }
        QCOMPARE(isEnabled(), std::optional(false));
        QVERIFY2(planted.targetUntouched(), qPrintable(planted.targetEntries().join(u' ')));
        QVERIFY2(log.contains(u"No accessibility marker in %1 is not a folder of ours"_s.arg(folder)),
                 qPrintable(log.texts().join(u'\n')));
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

    // The bus's launcher keeps the status in GSettings (org.gnome.desktop.interface toolkit-accessibility),
    // on a real desktop in dconf. Here the real dconf backend and dconf-service run against a session bus
    // of the test's own, with HOME and XDG_CONFIG_HOME in a temporary folder: the key is false before,
    // true while Quorvel runs, false after its quit, and the machine's own database is untouched.
    void statusIsRestoredInARealDconfDatabase()
    {
        const QString realConfig = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
            ? qEnvironmentVariable("HOME") + u"/.config"_s
            : qEnvironmentVariable("XDG_CONFIG_HOME");
        const QString machineDatabase = realConfig + u"/dconf/user"_s;
        const auto machineBefore = fileState(machineDatabase);
        const QString launcherProgram = u"/usr/libexec/at-spi-bus-launcher"_s;
        if (!QFileInfo(launcherProgram).isExecutable())
            QSKIP("needs at-spi-bus-launcher");

        TestEnvironment environment; // HOME and the XDG folders in a temporary folder, for every child
        QVERIFY(QDir().mkpath(environment.path(u"run"_s)));
        QFile::setPermissions(environment.path(u"run"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner);
        QProcessEnvironment children = QProcessEnvironment::systemEnvironment();
        children.insert(u"XDG_RUNTIME_DIR"_s, environment.path(u"run"_s));
        children.insert(u"GSETTINGS_BACKEND"_s, u"dconf"_s);
        children.remove(u"DISPLAY"_s); // the launcher would announce its bus on the shared display
        children.remove(u"AT_SPI_BUS_ADDRESS"_s);

        QProcess bus;
        bus.setProcessEnvironment(children);
        bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s,
                                     u"--address=unix:path="_s + environment.path(u"bus"_s)});
        QVERIFY(bus.waitForStarted(kWaitMs));
        const auto endBus = qScopeGuard([&bus] {
            bus.terminate();
            if (!bus.waitForFinished(kWaitMs))
                bus.kill();
        });
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), kWaitMs);
        const QString address = QString::fromUtf8(bus.readLine().trimmed());
        children.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);

        const auto key = [&children] {
            QProcess gsettings;
            gsettings.setProcessEnvironment(children);
            gsettings.start(u"gsettings"_s, {u"get"_s, u"org.gnome.desktop.interface"_s, u"toolkit-accessibility"_s});
            gsettings.waitForFinished(kWaitMs);
            return gsettings.readAllStandardOutput().trimmed();
        };
        QCOMPARE(key(), QByteArray("false"));

        QProcess launcher;
        launcher.setProcessEnvironment(children);
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.start(launcherProgram, {u"--launch-immediately"_s});
        QVERIFY(launcher.waitForStarted(kWaitMs));
        const auto endLauncher = qScopeGuard([&launcher] {
            launcher.terminate();
            if (!launcher.waitForFinished(kWaitMs))
                launcher.kill();
        });

        QProcess run;
        run.setProcessEnvironment(children);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(),
                  {u"--hold-exposure"_s, environment.path(u"data/Quorvel/marker"_s)});
        QVERIFY(run.waitForStarted(kWaitMs));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += run.readAllStandardOutput()).contains("on\n"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(key(), QByteArray("true"), kWaitMs);
        // Written by dconf-service into the private database.
        QVERIFY(QFile::exists(environment.path(u"config/dconf/user"_s)));

        run.write("quit\n");
        QVERIFY(run.waitForFinished(kWaitMs));
        QCOMPARE(run.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(key(), QByteArray("false"), kWaitMs);
        QCOMPARE(fileState(machineDatabase), machineBefore);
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
