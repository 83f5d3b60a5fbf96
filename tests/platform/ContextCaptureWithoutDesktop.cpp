#include "core/ContextCapture.h"
#include "platform/linux/AtspiAccessibilityReader.h"
#include "platform/linux/X11WindowCapture.h"
#include "platform/linux/X11Workspace.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;

// The real platform pieces on a machine without a display and without any bus: every capture gives its
// fallback, at once.
class ContextCaptureWithoutDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-session-bus");
        qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-a11y-bus");
    }

    void everyCaptureFallsBackQuickly()
    {
        X11Workspace workspace;
        X11WindowCapture windowCapture;
        AtspiAccessibilityReader accessibility;
        AppEnvironment env;
        env.workspace = &workspace;
        env.windowCapture = &windowCapture;
        env.accessibility = &accessibility;
        const ContextCapture capture(env);

        for (int press = 0; press < 2; ++press) {
            LogCapture log;
            QElapsedTimer timer;
            timer.start();
            const AppContext context = capture.currentAppContext();
            const auto picture = capture.captureFrontmostWindowJPEG();
            const auto text = capture.captureTextContext();
            // No bus to wait for: far less than a blocked D-Bus call's 25 s, whatever the machine's load.
            QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
            QCOMPARE(context.appName, u"Unknown"_s);
            QVERIFY(!context.bundleId);
            QCOMPARE(context.category, AppContext::Category::general);
            QVERIFY(!picture);
            QVERIFY(!text);
            QVERIFY(log.texts(u"Accessibility"_s).isEmpty());
        }
        QVERIFY(!windowCapture.captureFrontmostWindow(QCoreApplication::applicationPid()));
    }

    void readerWithoutAccessibilityBusSaysSo()
    {
        AtspiAccessibilityReader accessibility;
        QElapsedTimer timer;
        timer.start();
        const AccessibilitySnapshot snapshot = accessibility.readApplication(1);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!snapshot.windowTitle && !snapshot.focusedElement);
        QCOMPARE(snapshot.focusedElementStatus, int(AccessibilitySnapshot::NoAccessibilityService));
    }

    // A reader dropped straight after it was made hands libatspi on: the next one gets it (and so answers
    // for its own process that it is not exposed, instead of finding no service).
    void aReaderDroppedAtOnceLetsTheNextOneIn()
    {
        { AtspiAccessibilityReader dropped; }
        const auto ownProcess = QCoreApplication::applicationPid();
        QTRY_VERIFY_WITH_TIMEOUT(AtspiAccessibilityReader().readApplication(ownProcess).focusedElementStatus
                                     == int(AccessibilitySnapshot::ApplicationNotExposed),
                                 30000);
    }

    void secondReaderAtATimeStaysOut()
    {
        AtspiAccessibilityReader first;
        AtspiAccessibilityReader second;
        QCOMPARE(second.readApplication(1).focusedElementStatus, int(AccessibilitySnapshot::NoAccessibilityService));
    }
};

QTEST_GUILESS_MAIN(ContextCaptureWithoutDesktopTest)
#include "ContextCaptureWithoutDesktop.moc"
