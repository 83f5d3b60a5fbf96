#include "core/ContextCapture.h"
#include "platform/CompositingManager.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/x11/SharedXcbSession.h"
#include "platform/x11/X11WindowCapture.h"
#include "platform/x11/X11Workspace.h"

#include "FakeWindowCapture.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

// The test window announces the desktop-file id of a mail client, so its category is known.
const QString kDesktopFileId = u"org.gnome.Evolution"_s;
const QString kEntryName = u"Quorvel Test Mail"_s;
const QString kTitle = u"Compose: Quarterly numbers"_s;
const QString kText = u"Dear team, the numbers are in"_s;
const QString kSelected = u"numbers"_s;
// Wider than the widest picture handed on, and inside the 1600-pixel screen with its frame.
constexpr int kWindowWidth = 1580;
constexpr int kWindowHeight = 400;
// One fn press: the three captures together take tens of milliseconds (the figure is logged), and a hung
// application, without the reader's own time limit, holds them for seconds. The ceiling sits between, so a
// machine at load average 20 passes while a capture that waits on the application still fails.
constexpr qint64 kPressBudgetMs = 2000;

// The sockets this process holds open: an X connection is one.
int openSockets()
{
    int sockets = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:"))
            ++sockets;
    }
    return sockets;
}

} // namespace

// Runs against the private desktop of scripts/with-desktop: Xvfb, openbox, a session bus with the
// accessibility bus. With QUORVEL_EXPECT_NO_ACCESSIBILITY=1 the test process is pointed at an
// accessibility bus that does not exist, while the test window still is on the real one. With
// QUORVEL_CONTEXT_WITHOUT_WM=1 the test starts a display of its own that no window manager runs, so that
// the active window is the one holding the input focus and the stacking order the root's.
class ContextCaptureDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    QProcess m_display;
    QProcess m_window;
    qint64 m_pid = 0;
    bool m_expectAccessibility = true;
    // As the application has them: on one connection.
    std::shared_ptr<SharedXcbSession> m_xcb = std::make_shared<SharedXcbSession>();
    X11Workspace m_workspace{m_xcb};
    X11WindowCapture m_windowCapture{m_xcb};
    std::unique_ptr<AtspiAccessibilityReader> m_accessibility;

    [[nodiscard]] ContextCapture makeCapture()
    {
        AppEnvironment env;
        env.workspace = &m_workspace;
        env.accessibility = m_accessibility.get();
        env.windowCapture = &m_windowCapture;
        return ContextCapture(env);
    }

    bool windowIsFrontmost()
    {
        const auto app = m_workspace.frontmostApplication();
        return app && app->processId == m_pid;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the desktop of scripts/with-desktop");
        m_expectAccessibility = qEnvironmentVariable("QUORVEL_EXPECT_NO_ACCESSIBILITY") != u"1"_s;
        m_env.emplace();
        if (qEnvironmentVariable("QUORVEL_CONTEXT_WITHOUT_WM") == u"1"_s) {
            // Xvfb picks a free display number and writes it to standard output (descriptor 1).
            m_display.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1600x1000x24"_s,
                                        u"-nolisten"_s, u"tcp"_s});
            QVERIFY(m_display.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(m_display.canReadLine(), 30000);
            const QByteArray display = ':' + m_display.readLine().trimmed();
            qputenv("DISPLAY", display);
        }

        const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QVERIFY(QDir().mkpath(applications));
        QFile entry(applications + u"/"_s + kDesktopFileId + u".desktop"_s);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=" + kEntryName.toUtf8()
                    + "\nName[xx]=Not this one\nExec=true\n[Desktop Action New]\nName=Not this either\n");
        entry.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"AT_SPI_BUS_ADDRESS"_s); // the window always joins the real accessibility bus
        m_window.setProcessEnvironment(environment);
        m_window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_window.start(qEnvironmentVariable("CONTEXT_TEST_WINDOW"),
                       {kDesktopFileId, kTitle, kText, QString::number(kText.indexOf(kSelected)),
                        QString::number(kSelected.size()), QString::number(kWindowWidth),
                        QString::number(kWindowHeight)});
        QVERIFY(m_window.waitForStarted(5000));
        m_pid = m_window.processId();
        QTRY_VERIFY_WITH_TIMEOUT(m_window.canReadLine() || m_window.state() != QProcess::Running, 30000);
        QVERIFY(m_window.readLine().startsWith("ready"));
        QTRY_VERIFY_WITH_TIMEOUT(windowIsFrontmost(), 30000);

        m_accessibility = std::make_unique<AtspiAccessibilityReader>();
        if (m_expectAccessibility) {
            // The window registers with the accessibility registry on its own time after it shows.
            QTRY_VERIFY_WITH_TIMEOUT(m_accessibility->readApplication(m_pid).focusedElement.has_value(), 30000);
        }
    }

    void cleanupTestCase()
    {
        m_accessibility.reset();
        if (m_window.state() == QProcess::Running) {
            ::kill(pid_t(m_pid), SIGCONT);
            m_window.kill();
            m_window.waitForFinished(5000);
        }
        if (m_display.state() == QProcess::Running) {
            m_display.terminate();
            m_display.waitForFinished(5000);
        }
    }

    void applicationNameIdentifierAndCategory()
    {
        const AppContext context = makeCapture().currentAppContext();
        QCOMPARE(context.appName, kEntryName);
        QCOMPARE(context.bundleId, std::optional(kDesktopFileId));
        QCOMPARE(context.category, AppContext::Category::email);
    }

    void titleFocusedTextAndSelection()
    {
        LogCapture log;
        const auto context = makeCapture().captureTextContext();
        QVERIFY(context);
        QCOMPARE(context->appName, std::optional(kEntryName));
        if (!m_expectAccessibility) {
            QVERIFY(!context->windowTitle && !context->focusedElementText && !context->selectedText);
            QCOMPARE(log.texts(u"Accessibility"_s),
                     QStringList({u"Could not get focused element (status: -2)"_s,
                                  u"[A11Y] Context captured: app=Quorvel Test Mail, window=nil, hasText=false"_s}));
            QCOMPARE(context->promptText(), std::optional(u"App: "_s + kEntryName));
            return;
        }
        QCOMPARE(context->windowTitle, std::optional(kTitle));
        QCOMPARE(context->focusedElementText, std::optional(kText));
        QCOMPARE(context->selectedText, std::optional(kSelected));
        QVERIFY(context->focusedElementRole && !context->focusedElementRole->isEmpty());
        QCOMPARE(log.texts(u"Accessibility"_s).value(1),
                 u"[A11Y] Context captured: app=Quorvel Test Mail, window=Compose: Quarterly numbers, hasText=true"_s);
        QCOMPARE(context->promptText(),
                 std::optional(u"App: Quorvel Test Mail\nWindow: Compose: Quarterly numbers\nSelected text: numbers\n"
                               "Visible text near cursor: Dear team, the numbers are in"_s));
    }

    void pictureOfTheWindowScaledAtQuality75()
    {
        const auto raw = m_windowCapture.captureFrontmostWindow(m_pid);
        QVERIFY(raw);
        QCOMPARE(raw->size(), QSize(kWindowWidth, kWindowHeight)); // the client area, without the frame

        const auto jpeg = makeCapture().captureFrontmostWindowJPEG();
        QVERIFY(jpeg);
        QBuffer buffer(const_cast<QByteArray *>(&*jpeg));
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage picture = reader.read();
        QCOMPARE(picture.size(), QSize(1536, 388)); // 400 * 1536 / 1580 = 388.86, truncated
        // The window's own colour below the text field, not some other window.
        const QColor colour = picture.pixelColor(768, 300);
        QVERIFY2(qAbs(colour.red() - 40) < 12 && qAbs(colour.green() - 120) < 12 && qAbs(colour.blue() - 200) < 12,
                 qPrintable(colour.name()));
        // Encoded at quality 75: the same pixels encoded so give the same bytes.
        QCOMPARE(*jpeg, jpegAtQuality75(raw->scaled(QSize(1536, 388), Qt::IgnoreAspectRatio,
                                                    Qt::SmoothTransformation)));
    }

    void workspacePictureAndCompositingAskOnOneConnection_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("connections");
        QTest::newRow("on the session's shared connection: one") << true << 1;
        QTest::newRow("each on a connection of its own: three") << false << 3;
    }
    void workspacePictureAndCompositingAskOnOneConnection()
    {
        QFETCH(bool, shared);
        const int before = openSockets();
        {
            const auto xcb = shared ? std::make_shared<SharedXcbSession>() : nullptr;
            // The parts without a shared session make their own, as the tests' and tools' do.
            const auto workspace = xcb ? std::make_unique<X11Workspace>(xcb) : std::make_unique<X11Workspace>();
            const auto windowCapture = xcb ? std::make_unique<X11WindowCapture>(xcb) : std::make_unique<X11WindowCapture>();
            CompositingManager compositing(xcb);
            const auto front = workspace->frontmostApplication();
            QVERIFY(front);
            QCOMPARE(front->processId, std::optional(m_pid));
            QVERIFY(windowCapture->captureFrontmostWindow(m_pid));
            // Whatever the desktop's answer: the question is asked on the connection.
            const bool composited = compositing.isRunning();
            Q_UNUSED(composited);
            QTEST(openSockets() - before, "connections");
        }
        QCOMPARE(openSockets(), before); // each closes with its last owner
    }

    void onePressStaysWithinItsTime()
    {
        ContextCapture capture = makeCapture();
        QElapsedTimer timer;
        timer.start();
        const AppContext context = capture.currentAppContext();
        const auto picture = capture.captureFrontmostWindowJPEG();
        const auto text = capture.captureTextContext();
        const qint64 elapsed = timer.elapsed();
        qInfo("three captures took %lld ms", elapsed);
        QVERIFY(picture && text);
        QCOMPARE(context.bundleId, std::optional(kDesktopFileId));
        QVERIFY2(elapsed < kPressBudgetMs, qPrintable(QString::number(elapsed)));
    }

    void hungApplicationDoesNotHoldThePress()
    {
        if (!m_expectAccessibility)
            QSKIP("no accessibility bus to hang");
        QCOMPARE(::kill(pid_t(m_pid), SIGSTOP), 0);
        LogCapture log;
        ContextCapture capture = makeCapture();
        QElapsedTimer timer; // one press: the three captures, not the set-up of the capture
        timer.start();
        const AppContext context = capture.currentAppContext();
        const auto picture = capture.captureFrontmostWindowJPEG();
        const auto text = capture.captureTextContext();
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(::kill(pid_t(m_pid), SIGCONT), 0);

        qInfo("three captures of a stopped application took %lld ms", elapsed);
        QVERIFY2(elapsed < kPressBudgetMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(context.appName, kEntryName); // the display server still answers for it
        QVERIFY(picture);
        QVERIFY(text);
        QVERIFY(!text->focusedElementText);
        // Either it did not answer in time (-1) or its calls failed with a time-out (-4).
        const QString status = log.texts(u"Accessibility"_s).value(0);
        QVERIFY2(status == u"Could not get focused element (status: -1)"_s
                     || status == u"Could not get focused element (status: -4)"_s,
                 qPrintable(status));
        // Once it runs again, the reader answers again.
        QTRY_VERIFY_WITH_TIMEOUT(m_accessibility->readApplication(m_pid).focusedElement.has_value(), 30000);
    }

    void ownProcessIsNotAskedThroughTheBus()
    {
        QElapsedTimer timer;
        timer.start();
        const AccessibilitySnapshot snapshot = m_accessibility->readApplication(QCoreApplication::applicationPid());
        QVERIFY2(timer.elapsed() < 50, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(snapshot.focusedElementStatus, int(AccessibilitySnapshot::ApplicationNotExposed));
    }

    // Last: a second window comes to the front and stays there.
    void windowWithoutDesktopFileIdIsKnownByItsClass()
    {
        QProcess other;
        QProcessEnvironment environment = m_window.processEnvironment();
        other.setProcessEnvironment(environment);
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(qEnvironmentVariable("CONTEXT_TEST_WINDOW"),
                    {QString(), u"Second"_s, u"x"_s, u"0"_s, u"0"_s, u"600"_s, u"200"_s});
        QVERIFY(other.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine() || other.state() != QProcess::Running, 30000);
        QVERIFY(other.readLine().startsWith("ready"));
        QTRY_VERIFY_WITH_TIMEOUT(m_workspace.frontmostApplication()->processId == other.processId(), 30000);

        const AppContext context = makeCapture().currentAppContext();
        QCOMPARE(context.bundleId, std::optional(u"ContextTestWindow"_s)); // WM_CLASS class
        QCOMPARE(context.appName, u"ContextTestWindow"_s);                  // no desktop entry: the class
        QCOMPARE(context.category, AppContext::Category::general);
        const auto picture = m_windowCapture.captureFrontmostWindow(other.processId());
        QVERIFY(picture);
        QCOMPARE(picture->size(), QSize(600, 200));
        // The first window, now behind, is still the one captured for its own process.
        QCOMPARE(m_windowCapture.captureFrontmostWindow(m_pid)->size(), QSize(kWindowWidth, kWindowHeight));

        other.kill();
        other.waitForFinished(5000);
    }

    // The focused element is a panel without text; the text field is inside it.
    void textIsReadInsideAFocusedContainer()
    {
        if (!m_expectAccessibility)
            QSKIP("no accessibility bus to read from");
        QProcess nested;
        nested.setProcessEnvironment(m_window.processEnvironment());
        nested.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        nested.start(qEnvironmentVariable("CONTEXT_TEST_WINDOW"),
                     {QString(), u"Nested"_s, kText, QString::number(kText.indexOf(kSelected)),
                      QString::number(kSelected.size()), u"600"_s, u"200"_s, u"nested"_s});
        QVERIFY(nested.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(nested.canReadLine() || nested.state() != QProcess::Running, 30000);
        QVERIFY(nested.readLine().startsWith("ready"));

        AccessibilitySnapshot snapshot;
        QTRY_VERIFY_WITH_TIMEOUT((snapshot = m_accessibility->readApplication(nested.processId())).focusedElement,
                                 30000);
        QCOMPARE(snapshot.focusedElement->text, std::optional(kText));
        nested.kill();
        nested.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(ContextCaptureDesktopTest)
#include "ContextCaptureDesktop.moc"
