#include "app/KestrinApp.h"
#include "app/PlatformEnvironment.h"
#include "platform/WindowCapture.h"
#include "platform/wayland/WaylandDesktop.h"

#include "LogCapture.h"
#include "QuickItems.h"
#include "RunningQuorvel.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

// Quorvel in a headless GNOME (mutter) Wayland session with XWayland, of an unprivileged user
// (scripts/with-wayland-session mutter-xwayland), where no client may send keys: the platform as main()
// builds it says the notice once, in the log and in the main window, and everything else goes on as on X11;
// the real application runs its windows on xcb there and says the notice once.
class GnomeWaylandDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theNoticeIsSaidOnceAndNothingBreaks()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "run in a mutter session: scripts/with-wayland-session mutter");
        const QString notice = QString::fromUtf8(kWaylandWithoutInputNotice);
        {
            // Past the onboarding, to the main window's cards (the session's home is a fresh one).
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, u"Quorvel"_s, u"Quorvel"_s);
            settings.setValue(u"hasCompletedOnboarding"_s, true);
        }
        LogCapture log;
        {
            PlatformEnvironment platform;
            const AppEnvironment &env = platform.environment();
            QCOMPARE(env.desktopNotice, notice);
            QVERIFY(!env.roleKeyInCompositor);
            // The X11 parts serve what XWayland's applications can be reached with.
            QVERIFY(env.keyboardTap && env.keySynthesizer && env.pasteboard && env.workspace);
            QCOMPARE(env.windowCapture->captureFrontmostWindow(::getpid()), std::nullopt);

            KestrinApp app(env);
            app.showScenes();
            QVERIFY(app.mainWindow());
            QQuickItem *label = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((label = findQuickItem(app.mainWindow()->contentItem(), u"desktopNotice"_s)), 30000);
            QVERIFY(label->isVisible());
            QCOMPARE(label->property("text").toString(), notice);
            QQuickItem *keyNote = findQuickItem(app.mainWindow()->contentItem(), u"compositorKeyNote"_s);
            QVERIFY(keyNote && !keyNote->isVisible());
            // The X11 tap stays, and with it every gesture for X11 applications, hands-free included.
            QCOMPARE(findQuickItems(app.mainWindow()->contentItem(), u"shortcutLine"_s).size(), 3);
        }
        QCOMPARE(log.count(notice), 1);
        QVERIFY(log.contains(u"Window pictures are left out in a Wayland session"_s));
    }

    void theApplicationRunsOnXcbAndSaysTheNoticeOnce()
    {
        RunningQuorvel quorvel;
        // As the user starts it: no platform chosen (this test's own windows are offscreen).
        quorvel.environment().remove(u"QT_QPA_PLATFORM"_s);
        QVERIFY(quorvel.start());
        const QString notice = QString::fromUtf8(kWaylandWithoutInputNotice);
        QVERIFY(quorvel.log().contains(u"Windows on Qt's xcb platform"_s));
        QCOMPARE(quorvel.logCount(notice), 1);
        QCOMPARE(quorvel.process().state(), QProcess::Running);
    }
};

int main(int argc, char **argv)
{
    // This test's windows on Qt's own screen: the point is Quorvel's own backend.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The start-up loads the speech model: from a closed loopback port, never from the network.
    qputenv("QUORVEL_MODEL_BASE_URL", "http://127.0.0.1:9");
    QApplication app(argc, argv);
    GnomeWaylandDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "GnomeWaylandDesktop.moc"
