#include "core/ContextCapture.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/x11/X11WindowCapture.h"
#include "platform/x11/X11Workspace.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>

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
        // The reader's helper process has started (on a loaded machine that may take longer than a press).
        QTRY_COMPARE_WITH_TIMEOUT(accessibility.readApplication(1).focusedElementStatus,
                                  int(AccessibilitySnapshot::NoAccessibilityService), 30000);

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
        // Until its helper process runs, a read is not answered; then it says there is no service.
        AccessibilitySnapshot snapshot;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            QElapsedTimer timer;
            timer.start();
            snapshot = accessibility.readApplication(1);
            return timer.elapsed() < 5000
                && snapshot.focusedElementStatus != int(AccessibilitySnapshot::NotAnswered);
        }(), 30000);
        QVERIFY(!snapshot.windowTitle && !snapshot.focusedElement);
        QCOMPARE(snapshot.focusedElementStatus, int(AccessibilitySnapshot::NoAccessibilityService));
    }

    // Each reader reads in a helper process of its own, which ends with it: none is left behind.
    void eachReaderHasAHelperThatEndsWithIt()
    {
        std::optional<qint64> firstHelper;
        std::optional<qint64> secondHelper;
        {
            AtspiAccessibilityReader first;
            AtspiAccessibilityReader second;
            firstHelper = first.helperProcessId();
            secondHelper = second.helperProcessId();
            QVERIFY(firstHelper && secondHelper);
            QVERIFY(*firstHelper != *secondHelper);
            QTRY_COMPARE_WITH_TIMEOUT(second.readApplication(1).focusedElementStatus,
                                      int(AccessibilitySnapshot::NoAccessibilityService), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(first.readApplication(1).focusedElementStatus,
                                      int(AccessibilitySnapshot::NoAccessibilityService), 30000);
        }
        // Ended and reaped by the reader: the process ids are free.
        QCOMPARE(::kill(pid_t(*firstHelper), 0), -1);
        QCOMPARE(::kill(pid_t(*secondHelper), 0), -1);
    }
};

QTEST_GUILESS_MAIN(ContextCaptureWithoutDesktopTest)
#include "ContextCaptureWithoutDesktop.moc"
