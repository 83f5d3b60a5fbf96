#include "core/ContextCapture.h"
#include "core/TextInserter.h"
#include "platform/linux/AccessibilityBus.h"
#include "platform/linux/AtspiAccessibilityReader.h"
#include "platform/linux/X11WindowCapture.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XTestKeySynthesizer.h"
#include "platform/linux/XcbSession.h"
#include "platform/qt/QtClipboardPasteboard.h"

#include "ClipboardElsewhere.h"
#include "FakeClock.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 30000;
// What the applications get, and what each must show byte for byte.
const QString kDictation = u"H\u00e9llo w\u00f6rld \u2014 test \u2713 \U0001F44D"_s;
// What the user had in the applications before, with the word selected for the context.
const QString kDocument = u"Quarterly numbers are in"_s;
const QString kSelectedWord = u"Quarterly"_s;
// The user's own clipboard and selection, owned by another process.
const QByteArray kEarlierClipboard = "copied before the dictation";
const QByteArray kEarlierHtml = "<b>copied</b> before the dictation";
const QByteArray kEarlierSelection = "selected before the dictation";

int xdotool(const QStringList &arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments);
}

// The window the window manager calls active, and its size and title.
struct ActiveWindow {
    xcb_window_t id = XCB_WINDOW_NONE;
    QSize size;
    QString title;
};

std::optional<ActiveWindow> activeWindow()
{
    const auto x = XcbSession::open({});
    if (!x)
        return std::nullopt;
    const auto active = x->property32(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || active->empty() || active->front() == XCB_WINDOW_NONE)
        return std::nullopt;
    ActiveWindow window;
    window.id = active->front();
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x->connection(), xcb_get_geometry(x->connection(), window.id), nullptr));
    if (geometry)
        window.size = QSize(geometry->width, geometry->height);
    window.title = x->textProperty(window.id, "_NET_WM_NAME").value_or(QString());
    return window;
}

// An application started for one test, ended with it.
class Application
{
public:
    explicit Application(const QString &program, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
    }
    ~Application()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    QProcess process;
};

} // namespace

// Paste and context capture in applications people use, installed from Debian's packages by
// scripts/setup, on the desktop of scripts/with-desktop: a terminal of the xterm family (Shift+Insert
// from the primary selection), one that binds Ctrl+Shift+V, a text editor and a Chromium browser.
class RealApplicationsDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    FakeClock m_clock;
    QtClipboardPasteboard m_pasteboard;
    XTestKeySynthesizer m_keys;
    X11Workspace m_workspace;
    X11WindowCapture m_windowCapture;
    std::unique_ptr<AtspiAccessibilityReader> m_accessibility;

    [[nodiscard]] AppEnvironment environment()
    {
        AppEnvironment env;
        env.clock = &m_clock;
        env.pasteboard = &m_pasteboard;
        env.keySynthesizer = &m_keys;
        env.workspace = &m_workspace;
        env.accessibility = m_accessibility.get();
        env.windowCapture = &m_windowCapture;
        return env;
    }

    // Waits until the application's window is in front; its process, as the workspace tells it.
    std::optional<qint64> waitForFront(const QString &bundleId)
    {
        std::optional<qint64> pid;
        (void)QTest::qWaitFor([&] {
            const auto front = m_workspace.frontmostApplication();
            if (front && front->bundleIdentifier == bundleId)
                pid = front->processId;
            return pid.has_value();
        }, kWaitMs);
        return pid;
    }

    // The user's clipboard and selection belong to another application; the dictation is pasted with
    // the real paste; `received` must then give its exact bytes; afterwards both buffers are the user's
    // again, as other applications read them.
    void pasteAndCheck(const std::function<QByteArray()> &received)
    {
        QProcess clipboardOwner;
        QProcess selectionOwner;
        QVERIFY(ClipboardElsewhere::own(clipboardOwner, u"clipboard"_s,
                                        {{{u"text/plain"_s, kEarlierClipboard}, {u"text/html"_s, kEarlierHtml}}},
                                        m_env->root()));
        QVERIFY(ClipboardElsewhere::own(selectionOwner, u"selection"_s, {{{u"text/plain"_s, kEarlierSelection}}},
                                        m_env->root()));

        TextInserter inserter(environment());
        inserter.pasteIntoFocusedApp(kDictation);
        m_clock.advance(TextInserter::kSettleDelay);
        QTRY_COMPARE_WITH_TIMEOUT(received(), kDictation.toUtf8(), kWaitMs);
        m_clock.advance(TextInserter::kRestoreDelay);

        const auto clipboard = ClipboardElsewhere::read(u"clipboard"_s);
        QCOMPARE(clipboard.value(u"text/plain"_s), kEarlierClipboard);
        QCOMPARE(clipboard.value(u"text/html"_s), kEarlierHtml);
        QCOMPARE(ClipboardElsewhere::read(u"selection"_s).value(u"text/plain"_s), kEarlierSelection);
        clipboardOwner.kill();
        selectionOwner.kill();
        clipboardOwner.waitForFinished(kWaitMs);
        selectionOwner.waitForFinished(kWaitMs);
    }

    // The frontmost application's context as a fn press takes it: its name, id and category, a picture
    // of its active window, and (where it exposes text) the focused text, read within the press's budget.
    // A busy machine may need a press or two before the application answers in time.
    std::optional<TextContext> captureContext(const QString &name, const QString &bundleId,
                                              AppContext::Category category, const QString &expectedText)
    {
        ContextCapture capture(environment());
        const AppContext context = capture.currentAppContext();
        [&] {
            QCOMPARE(context.appName, name);
            QCOMPARE(context.bundleId, std::optional(bundleId));
            QCOMPARE(context.category, category);
            // A window that has just appeared may not be ready to be read (still being mapped or placed): as
            // with the text below, a later press gets its picture.
            std::optional<QImage> picture;
            std::optional<QSize> windowSize;
            (void)QTest::qWaitFor([&] {
                const auto window = activeWindow();
                windowSize = window ? std::optional(window->size) : std::nullopt;
                const auto front = m_workspace.frontmostApplication();
                picture = front && front->processId ? m_windowCapture.captureFrontmostWindow(*front->processId)
                                                    : std::nullopt;
                return windowSize && picture && picture->size() == *windowSize;
            }, kWaitMs);
            QVERIFY(windowSize);
            QVERIFY(picture);
            QCOMPARE(picture->size(), *windowSize);
        }();
        if (QTest::currentTestFailed())
            return std::nullopt;

        std::optional<TextContext> text;
        qint64 elapsed = 0;
        (void)QTest::qWaitFor([&] {
            QElapsedTimer timer;
            timer.start();
            text = capture.captureTextContext();
            elapsed = timer.elapsed();
            return expectedText.isEmpty() || (text && text->focusedElementText
                                               && text->focusedElementText->contains(expectedText));
        }, kWaitMs);
        qInfo("%s: text context read in %lld ms", qPrintable(name), elapsed);
        if (!expectedText.isEmpty()) {
            [&] {
                QVERIFY(text && text->focusedElementText);
                QVERIFY2(text->focusedElementText->contains(expectedText), qPrintable(*text->focusedElementText));
                QVERIFY2(elapsed <= AtspiAccessibilityReader::kDefaultBudget.count(), qPrintable(QString::number(elapsed)));
            }();
        }
        return text;
    }

    // A terminal running a shell line that shows the document and then copies what is typed into `output`
    // byte for byte (no line editing).
    QStringList terminalCommand(const QString &output) const
    {
        return {u"sh"_s, u"-c"_s,
                u"printf '%s\\n' \"$1\"; stty -icanon; exec cat > \"$0\""_s, output, kDocument};
    }

    static QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Chromium on a page with a text area holding the document, its first word selected; the page shows in
    // its title what is typed after the document. None (the test skipped) when no window comes up.
    std::unique_ptr<Application> startChromium(const QStringList &flags)
    {
        const QString page = m_env->path(u"page.html"_s);
        QFile file(page);
        if (!file.open(QIODevice::WriteOnly))
            return nullptr;
        file.write(u"<!doctype html><meta charset=utf-8><title>Quorvel test page</title>"
                   "<textarea id=t autofocus>%1</textarea><script>t.focus(); t.setSelectionRange(0, %2);"
                   "t.addEventListener('input', () => { document.title = 'typed:' + t.value.slice(%3); });"
                   "</script>"_s.arg(kDocument).arg(kSelectedWord.size()).arg(kDocument.size()).toUtf8());
        file.close();
        QStringList arguments = flags;
        arguments << u"--user-data-dir="_s + m_env->path(u"chromium-%1"_s.arg(flags.size())) << u"--no-first-run"_s
                  << u"--no-default-browser-check"_s << u"--disable-gpu"_s << u"--password-store=basic"_s
                  << u"--ozone-platform=x11"_s << u"file://"_s + page;
        if (::geteuid() == 0)
            arguments.prepend(u"--no-sandbox"_s); // Chromium refuses to run as root with its sandbox
        auto chromium = std::make_unique<Application>(u"chromium"_s, arguments);
        if (!waitForFront(u"Chromium"_s)) {
            QTest::qSkip("Chromium showed no window within 30 s on this display", __FILE__, __LINE__);
            return nullptr;
        }
        if (!QTest::qWaitFor([] { return activeWindow() && activeWindow()->title.startsWith(u"Quorvel test page"_s); },
                             kWaitMs)) {
            QTest::qFail("Chromium did not show the test page", __FILE__, __LINE__);
            return nullptr;
        }
        return chromium;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the desktop of scripts/with-desktop");
        m_env.emplace();
        // As the application does at start-up: browsers expose their text only while this is on.
        exposeApplicationsToAccessibility(&m_env->userDefaults());
        m_accessibility = std::make_unique<AtspiAccessibilityReader>();
    }

    void cleanupTestCase()
    {
        m_accessibility.reset();
    }

    void xtermFamilyPastesThePrimarySelection_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("windowClass");
        QTest::newRow("xterm") << u"xterm"_s << QStringList{u"-u8"_s} << u"XTerm"_s;
        QTest::newRow("uxterm") << u"uxterm"_s << QStringList() << u"UXTerm"_s;
    }

    void xtermFamilyPastesThePrimarySelection()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, options);
        QFETCH(QString, windowClass);
        const QString output = m_env->path(program + u".out"_s);
        Application xterm(program, options + QStringList{u"-e"_s} + terminalCommand(output));
        QVERIFY(waitForFront(windowClass));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output), kWaitMs);
        // The xterm family exposes nothing on the accessibility bus: no text context beyond its name.
        const auto text = captureContext(windowClass, windowClass, AppContext::Category::codeEditor, QString());
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(text && !text->focusedElementText);
        pasteAndCheck([&] { return fileBytes(output); });
    }

    void xfceTerminalPastesWithControlShiftV()
    {
        const QString output = m_env->path(u"xfce4-terminal.out"_s);
        QStringList arguments{u"--disable-server"_s, u"--hide-menubar"_s, u"--hide-toolbar"_s, u"-x"_s};
        Application terminal(u"xfce4-terminal"_s, arguments + terminalCommand(output));
        QVERIFY(waitForFront(u"Xfce4-terminal"_s));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output), kWaitMs);
        // Its screen text is what it exposes.
        captureContext(u"Xfce Terminal"_s, u"Xfce4-terminal"_s, AppContext::Category::codeEditor, kDocument);
        QVERIFY(!QTest::currentTestFailed());
        pasteAndCheck([&] { return fileBytes(output); });
    }

    void mousepadReceivesTheTextAndShowsItsSelection()
    {
        const QString document = m_env->path(u"numbers.txt"_s);
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kDocument.toUtf8());
        file.close();
        Application mousepad(u"mousepad"_s, {document});
        const auto pid = waitForFront(u"org.xfce.mousepad"_s);
        QVERIFY(pid);
        const auto selectFirstWord = [] {
            return xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+Home"_s, u"ctrl+shift+Right"_s}) == 0;
        };
        QVERIFY(selectFirstWord());

        // A window just shown may take its first keys before its text view has the focus: while no selection
        // shows, the keys go again now and then (not at every look, which could land between the two keys).
        std::optional<TextContext> text;
        QElapsedTimer sinceKeys;
        sinceKeys.start();
        const bool selected = QTest::qWaitFor([&] {
            text = captureContext(u"Mousepad"_s, u"org.xfce.mousepad"_s, AppContext::Category::codeEditor, kDocument);
            if (text && text->selectedText == kSelectedWord)
                return true;
            if (sinceKeys.elapsed() > 2000) {
                (void)selectFirstWord();
                sinceKeys.restart();
            }
            return false;
        }, kWaitMs);
        QVERIFY(selected);
        QCOMPARE(text->focusedElementText, std::optional(kDocument));

        QCOMPARE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+End"_s}), 0);
        pasteAndCheck([&] {
            const auto snapshot = m_accessibility->readApplication(*pid);
            const QString all = snapshot.focusedElement ? snapshot.focusedElement->text.value_or(QString()) : QString();
            return all.startsWith(kDocument) ? all.mid(kDocument.size()).toUtf8() : QByteArray();
        });
    }

    void chromiumReceivesTheText()
    {
        const auto chromium = startChromium({});
        if (!chromium)
            return;
        // Chromium names its window on the accessibility bus, as the bus asks...
        const auto text = captureContext(u"Chromium Web Browser"_s, u"Chromium"_s, AppContext::Category::browser,
                                         QString());
        QVERIFY(!QTest::currentTestFailed());
        QTRY_COMPARE_WITH_TIMEOUT(captureContext(u"Chromium Web Browser"_s, u"Chromium"_s,
                                                 AppContext::Category::browser, QString())->windowTitle,
                                  std::optional(u"Quorvel test page - Chromium"_s), kWaitMs);
        // ...but the Chromium of Debian 12 (156) builds its page's tree only when started with
        // --force-renderer-accessibility, whatever the bus's status or the listeners on it say.
        QEXPECT_FAIL("", "Chromium exposes its page only with --force-renderer-accessibility", Continue);
        QVERIFY(text && text->focusedElementText);

        QCOMPARE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+End"_s}), 0);
        pasteAndCheck([&] {
            const auto window = activeWindow();
            const QString prefix = u"typed:"_s;
            const QString suffix = u" - Chromium"_s;
            if (!window || !window->title.startsWith(prefix) || !window->title.endsWith(suffix))
                return QByteArray();
            return window->title.mid(prefix.size(), window->title.size() - prefix.size() - suffix.size()).toUtf8();
        });
    }

    void chromiumPageTextAndSelectionAreRead()
    {
        const auto chromium = startChromium({u"--force-renderer-accessibility"_s});
        if (!chromium)
            return;
        std::optional<TextContext> text;
        QTRY_VERIFY_WITH_TIMEOUT((text = captureContext(u"Chromium Web Browser"_s, u"Chromium"_s,
                                                        AppContext::Category::browser, kDocument))
                                     && text->selectedText == kSelectedWord,
                                 kWaitMs);
        QCOMPARE(text->focusedElementText, std::optional(kDocument));
        QCOMPARE(text->windowTitle, std::optional(u"Quorvel test page - Chromium"_s));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    RealApplicationsDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RealApplicationsDesktop.moc"
