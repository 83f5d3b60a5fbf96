#include "app/KestrinApp.h"
#include "app/SingleInstance.h"

#include "FakeClock.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The built application on a real (Xvfb) display: it starts and stays up with its main window, and a second
// start hands its link to the running instance and exits.
class ApplicationLaunchTest : public QObject
{
    Q_OBJECT

private:
    static QString binary() { return qEnvironmentVariable("QUORVEL_BINARY"); }

    static bool windowExists(const QString &title)
    {
        QProcess search;
        search.start(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^"_s + title + u"$"_s});
        search.waitForFinished(5000);
        return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!binary().isEmpty(), "QUORVEL_BINARY is not set"); }

    void startsAndShowsTheMainWindow()
    {
        TestEnvironment env;
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, u"quorvel-launch-test-%1"_s.arg(QCoreApplication::applicationPid()));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(binary(), {});
        QVERIFY(app.waitForStarted(5000));
        // Seen once is enough: QTRY evaluates its condition again after it held, and a search by name can miss a
        // window for a moment on a loaded display server.
        bool shown = false;
        QTRY_VERIFY_WITH_TIMEOUT(shown = shown || windowExists(u"Quorvel"_s), 30000);
        QTest::qWait(1000); // real time: it must still be running a moment later
        QCOMPARE(app.state(), QProcess::Running);
        // SIGTERM (log-out, shut-down) is an orderly quit, not a death.
        app.terminate();
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Without a display there is nothing to show on: one line says what is needed, before Qt would abort.
    void withoutADisplayItSaysSoInOneLine_data()
    {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("named");
        QTest::newRow("no DISPLAY") << QString() << u"DISPLAY is not set"_s;
        QTest::newRow("Wayland without XWayland") << u"wayland-0"_s << u"XWayland"_s;
    }

    void withoutADisplayItSaysSoInOneLine()
    {
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, named);
        TestEnvironment env;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        if (!waylandDisplay.isEmpty())
            environment.insert(u"WAYLAND_DISPLAY"_s, waylandDisplay);
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, u"quorvel-nodisplay-test-%1"_s.arg(QCoreApplication::applicationPid()));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(binary(), {});
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QVERIFY(app.readAllStandardOutput().isEmpty());
        const QString error = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(error.count(u'\n'), 1);
        QVERIFY2(error.endsWith(u'\n') && error.contains(u"X11"_s) && error.contains(named), qPrintable(error));
    }

    void secondStartForwardsItsLink()
    {
        TestEnvironment env;
        FakeClock clock;
        AppEnvironment appEnv;
        appEnv.clock = &clock;
        appEnv.userDefaults = &env.userDefaults();
        KestrinApp first(appEnv);
        int refreshes = 0;
        first.setCreditRefresh([&] { ++refreshes; });

        const QString name = u"quorvel-forward-test-%1"_s.arg(QCoreApplication::applicationPid());
        SingleInstance instance(name);
        QVERIFY(instance.listen());
        connect(&instance, &SingleInstance::argumentsReceived, &first, &KestrinApp::handleArguments);

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, name);
        second.setProcessEnvironment(environment);
        second.start(binary(), {u"quorvel://payment-success"_s});
        QVERIFY(second.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(refreshes, 1);
        QTest::qWait(200);
        QCOMPARE(refreshes, 1);
    }
};

QTEST_MAIN(ApplicationLaunchTest)
#include "ApplicationLaunch.moc"
