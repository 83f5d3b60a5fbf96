#include "core/ContextCapture.h"
#include "core/TextInserter.h"
#include "platform/accessibility/AccessibilityBus.h"
#include "platform/accessibility/ActiveWindowWarmUp.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/x11/X11WindowCapture.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/x11/XcbSession.h"
#include "platform/x11/QtClipboardPasteboard.h"

#include "ClipboardElsewhere.h"
#include "FakeClock.h"
#include "StartedApplication.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>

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

bool selectFirstWord()
{
    return xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+Home"_s, u"ctrl+shift+Right"_s}) == 0;
}

std::optional<bool> accessibilityBusEnabled()
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                       u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s;
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call);
    return reply.isValid() ? std::optional(reply.value().variant().toBool()) : std::nullopt;
}

// The part of a fresh Quorvel process in libreOfficeWriterIsNamedAndReadAtFirstContact: its reader makes
// first contact with the application in front through the warm-up, as the application does at start, and
// then reads it once, within the budget of a fn press. Says what it read; succeeds when that holds
// `expected`.
int firstReadInFreshProcess(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString expected = QString::fromUtf8(argv[2]);
    X11Workspace workspace;
    AtspiAccessibilityReader reader;
    ActiveWindowWarmUp warmUp(workspace, reader);
    QSignalSpy warmed(&warmUp, &ActiveWindowWarmUp::warmedUp);
    if (!warmed.wait(kWaitMs)) {
        std::puts("no warm-up");
        return 1;
    }
    const auto front = workspace.frontmostApplication();
    if (!front || !front->processId || warmed.first().at(0).toLongLong() != *front->processId) {
        std::puts("the warm-up was for another application");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const AccessibilitySnapshot snapshot = reader.readApplication(*front->processId);
    const qint64 elapsed = timer.elapsed();
    const QString text = snapshot.focusedElement ? snapshot.focusedElement->text.value_or(QString()) : QString();
    std::printf("warm-up answered: %d; first read in %lld ms, status %d, text: %s\n", warmed.first().at(1).toBool(),
                elapsed, snapshot.focusedElementStatus, qPrintable(text.left(80)));
    return text.contains(expected) ? 0 : 1;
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

} // namespace

// Paste and context capture in applications people use, installed from Debian's packages by
// scripts/setup, on the desktop of scripts/with-desktop: terminals of the xterm family (Shift+Insert from
// the primary selection) and one that binds Ctrl+Shift+V, text editors (GTK 3, GTK 4, KDE, Emacs),
// LibreOffice Writer and a Chromium browser.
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
    // The reader's budget, which a capture's time is held to.
    std::chrono::milliseconds m_readBudget = AtspiAccessibilityReader::kDefaultBudget;
    std::optional<bool> m_accessibilityEnabledBefore;
    std::optional<AccessibilityExposure> m_exposure;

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
    // A busy machine may need a press or two before the application answers in time (the time is taken
    // around the whole capture, a little more than the reader's own wait).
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
            return expectedText.isEmpty()
                || (text && text->focusedElementText && text->focusedElementText->contains(expectedText)
                    && elapsed <= m_readBudget.count());
        }, kWaitMs);
        qInfo("%s: text context read in %lld ms", qPrintable(name), elapsed);
        if (!expectedText.isEmpty()) {
            [&] {
                QVERIFY(text && text->focusedElementText);
                QVERIFY2(text->focusedElementText->contains(expectedText), qPrintable(*text->focusedElementText));
                QVERIFY2(elapsed <= m_readBudget.count(), qPrintable(QString::number(elapsed)));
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
    std::unique_ptr<StartedApplication> startChromium(const QStringList &flags)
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
        auto chromium = std::make_unique<StartedApplication>(u"chromium"_s, arguments);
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
        m_accessibilityEnabledBefore = accessibilityBusEnabled();
        m_exposure.emplace(&m_env->userDefaults(), m_env->path(u"accessibility-marker"_s));
        QTRY_COMPARE_WITH_TIMEOUT(accessibilityBusEnabled(), std::optional(true), kWaitMs);
        m_accessibility = std::make_unique<AtspiAccessibilityReader>();
    }

    void cleanupTestCase()
    {
        m_accessibility.reset();
        // As at the application's quit: the status is back to what it was.
        m_exposure.reset();
        QCOMPARE(accessibilityBusEnabled(), m_accessibilityEnabledBefore);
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
        StartedApplication xterm(program, options + QStringList{u"-e"_s} + terminalCommand(output));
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
        StartedApplication terminal(u"xfce4-terminal"_s, arguments + terminalCommand(output));
        QVERIFY(waitForFront(u"Xfce4-terminal"_s));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output), kWaitMs);
        // Its screen text is what it exposes.
        captureContext(u"Xfce Terminal"_s, u"Xfce4-terminal"_s, AppContext::Category::codeEditor, kDocument);
        QVERIFY(!QTest::currentTestFailed());
        pasteAndCheck([&] { return fileBytes(output); });
    }

    // Selects the document's first word in the editor in front and captures the context until it shows the
    // selection. A window just shown may take its first keys before its text view has the focus: while no
    // selection shows, the keys go again now and then (not at every look, which could land between the two
    // keys).
    std::optional<TextContext> selectFirstWordAndCapture(const QString &name, const QString &bundleId)
    {
        if (!selectFirstWord())
            return std::nullopt;
        std::optional<TextContext> text;
        QElapsedTimer sinceKeys;
        sinceKeys.start();
        const bool selected = QTest::qWaitFor([&] {
            text = captureContext(name, bundleId, AppContext::Category::codeEditor, kDocument);
            if (text && text->selectedText == kSelectedWord)
                return true;
            if (sinceKeys.elapsed() > 2000) {
                (void)selectFirstWord();
                sinceKeys.restart();
            }
            return false;
        }, kWaitMs);
        return selected ? text : std::nullopt;
    }

    void mousepadReceivesTheTextAndShowsItsSelection()
    {
        const QString document = m_env->writeFile(u"numbers.txt"_s, kDocument.toUtf8());
        StartedApplication mousepad(u"mousepad"_s, {document});
        const auto pid = waitForFront(u"org.xfce.mousepad"_s);
        QVERIFY(pid);
        const auto text = selectFirstWordAndCapture(u"Mousepad"_s, u"org.xfce.mousepad"_s);
        QVERIFY(text);
        QCOMPARE(text->focusedElementText, std::optional(kDocument));

        QCOMPARE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+End"_s}), 0);
        pasteAndCheck([&] {
            const auto snapshot = m_accessibility->readApplication(*pid);
            const QString all = snapshot.focusedElement ? snapshot.focusedElement->text.value_or(QString()) : QString();
            return all.startsWith(kDocument) ? all.mid(kDocument.size()).toUtf8() : QByteArray();
        });
    }

    // Mousepad stopped (SIGSTOP, as a busy or swapped-out application is) when the dictation comes: the text
    // waits on the clipboard for its read. Continued within the bound, it gets the dictation, and the user's
    // clipboard (UTF-8 text and a picture) comes back once it has read it; stopped past the bound, the paste
    // is reported as not taken yet and the text still waits: continued, it gets the dictation too, never
    // the user's old clipboard, which comes back after its read. The stop is measured on the paste's clock:
    // mousepad stays stopped while it runs on. A clipboard manager reading every change and reading on
    // while mousepad is stopped does not count as mousepad's read.
    void aStoppedApplicationGetsTheTextWhenItContinues_data()
    {
        QTest::addColumn<int>("stoppedMs");
        QTest::addColumn<QList<PasteOutcome>>("outcomesWhileStopped");
        QTest::newRow("stopped for 2 s") << 2000 << QList<PasteOutcome>{};
        QTest::newRow("stopped past the bound")
            << int(TextInserter::kReadBound.count()) + 1000 << QList{PasteOutcome::NotTakenYet};
    }

    void aStoppedApplicationGetsTheTextWhenItContinues()
    {
        QFETCH(int, stoppedMs);
        QFETCH(QList<PasteOutcome>, outcomesWhileStopped);
        const QString document = m_env->writeFile(u"stopped.txt"_s, kDocument.toUtf8());
        StartedApplication mousepad(u"mousepad"_s, {document});
        const auto pid = waitForFront(u"org.xfce.mousepad"_s);
        QVERIFY(pid);
        const auto typed = [&] {
            const auto snapshot = m_accessibility->readApplication(*pid);
            const QString all = snapshot.focusedElement ? snapshot.focusedElement->text.value_or(QString()) : QString();
            return all.startsWith(kDocument) ? std::optional(all.mid(kDocument.size())) : std::nullopt;
        };
        QTRY_COMPARE_WITH_TIMEOUT(typed(), std::optional(QString()), kWaitMs);
        QCOMPARE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+End"_s}), 0);

        const QByteArray usersText = u"cöpied — before the dictation"_s.toUtf8();
        QProcess clipboardOwner;
        QVERIFY(ClipboardElsewhere::own(clipboardOwner, u"clipboard"_s,
                                        {{{u"text/plain;charset=utf-8"_s, usersText},
                                          {u"image/png"_s, ClipboardElsewhere::samplePng()}}},
                                        m_env->root()));
        QCOMPARE(::kill(pid_t(*pid), SIGSTOP), 0);
        auto resume = qScopeGuard([&] { ::kill(pid_t(*pid), SIGCONT); });

        QList<PasteOutcome> outcomes;
        TextInserter inserter(environment());
        inserter.pasteIntoFocusedApp(kDictation, {}, [&](PasteOutcome outcome) { outcomes.append(outcome); });
        m_clock.advance(TextInserter::kSettleDelay);
        // Another client reads the dictation while mousepad is stopped, as a clipboard manager would.
        QCOMPARE(ClipboardElsewhere::read(u"clipboard"_s).value(u"text/plain"_s), kDictation.toUtf8());
        if (!outcomesWhileStopped.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        m_clock.advance(std::chrono::milliseconds(stoppedMs));
        QCoreApplication::processEvents();
        QCOMPARE(outcomes, outcomesWhileStopped);
        QCOMPARE(m_pasteboard.plainText(), std::optional(kDictation));

        resume.dismiss();
        QCOMPARE(::kill(pid_t(*pid), SIGCONT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(typed(), std::optional(kDictation), kWaitMs);
        // Once it has read the dictation, the buffers come back half a second later on the paste's clock.
        QVERIFY(QTest::qWaitFor([&] {
            m_clock.advance(TextInserter::kRestoreDelay);
            return outcomes.contains(PasteOutcome::Taken);
        }, kWaitMs));
        QCOMPARE(outcomes, outcomesWhileStopped + QList{PasteOutcome::Taken});
        clipboardOwner.kill();
        clipboardOwner.waitForFinished(kWaitMs);
        const auto clipboard = ClipboardElsewhere::read(u"clipboard"_s);
        QCOMPARE(clipboard.value(u"text/plain;charset=utf-8"_s), usersText);
        QCOMPARE(clipboard.value(u"image/png"_s), ClipboardElsewhere::samplePng());
        // Nothing but the dictation arrived.
        QCOMPARE(typed(), std::optional(kDictation));
    }

    // Ctrl+V scrolls Emacs's window: it gets Shift+Insert, which yanks the text from the clipboard (and
    // would from the primary selection). What it received is read back from the file it saves.
    void emacsReceivesTheTextThroughShiftInsert()
    {
        // The text goes at the end of the line, before the final line feed a saved file keeps; the window
        // title tells the buffer's size in characters, so that it is saved once the text has arrived.
        const QString document = m_env->writeFile(u"notes"_s, kDocument.toUtf8() + '\n');
        StartedApplication emacs(u"emacs"_s, {u"-Q"_s, u"--eval"_s, u"(setq frame-title-format '(\"%b %i\"))"_s, document});
        QVERIFY(waitForFront(u"Emacs"_s));
        QCOMPARE(m_keys.pasteShortcutForFocusedWindow(), PasteShortcut::ShiftInsert);
        // Emacs exposes nothing on the accessibility bus: its name and category only.
        captureContext(u"Emacs (GUI)"_s, u"Emacs"_s, AppContext::Category::codeEditor, QString());
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+Home"_s, u"End"_s}), 0);
        const QString fullTitle = u"notes %1"_s.arg(kDocument.size() + kDictation.toUcs4().size() + 1);
        bool saved = false;
        pasteAndCheck([&] {
            const auto window = activeWindow();
            if (!saved && window && window->title == fullTitle)
                saved = xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+x"_s, u"ctrl+s"_s}) == 0;
            const QByteArray bytes = fileBytes(document);
            if (!bytes.startsWith(kDocument.toUtf8()) || !bytes.endsWith('\n'))
                return QByteArray();
            return bytes.mid(kDocument.toUtf8().size()).chopped(1);
        });
    }

    // Vim's GTK 3 build gets Shift+Insert: Ctrl+V would insert the next key literally in Insert mode and
    // start a block selection in Normal mode. Debian's Vim maps Shift+Insert to a middle click, which puts
    // the selection where the mouse last clicked: the user has clicked into the window, below the text.
    // In both modes the text lands on a new last line, which the test reads through Vim's own
    // client-server link.
    void gvimReceivesTheTextInInsertAndNormalMode_data()
    {
        QTest::addColumn<QString>("toNewLastLine");
        QTest::newRow("insert mode") << u"<Esc>Go"_s;
        QTest::newRow("normal mode") << u"<Esc>Go<Esc>"_s;
    }

    void gvimReceivesTheTextInInsertAndNormalMode()
    {
        QFETCH(QString, toNewLastLine);
        const QString server = u"QUORVEL-TEST-%1"_s.arg(QCoreApplication::applicationPid());
        const QString document = m_env->writeFile(u"draft.txt"_s, kDocument.toUtf8() + '\n');
        // No swap file: the last row's editor, ended by a signal, leaves one behind that Vim would ask about.
        StartedApplication gvim(u"gvim"_s, {u"-f"_s, u"-n"_s, u"-i"_s, u"NONE"_s, u"--servername"_s, server, document});
        // This run's window, not the last row's on its way out.
        QVERIFY(QTest::qWaitFor([&] {
            const auto front = m_workspace.frontmostApplication();
            return front && front->bundleIdentifier == u"Gvim"_s && front->processId == gvim.process.processId();
        }, kWaitMs));
        // The input focus follows the window to the front.
        QTRY_COMPARE_WITH_TIMEOUT(m_keys.pasteShortcutForFocusedWindow(), PasteShortcut::ShiftInsert, kWaitMs);
        const auto vim = [&server](const QStringList &arguments) {
            QProcess client;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
            client.setProcessEnvironment(environment);
            client.start(u"vim"_s, QStringList{u"--servername"_s, server} + arguments);
            // Not blocking: the editor may ask this process for the clipboard meanwhile.
            (void)QTest::qWaitFor([&client] { return client.state() == QProcess::NotRunning; }, kWaitMs);
            QByteArray answer = client.readAllStandardOutput();
            if (answer.endsWith('\n'))
                answer.chop(1);
            return answer;
        };
        // The server answers once the editor has read its file.
        QTRY_COMPARE_WITH_TIMEOUT(vim({u"--remote-expr"_s, u"getline(1)"_s}), kDocument.toUtf8(), kWaitMs);
        QCOMPARE(xdotool({u"mousemove"_s, u"--window"_s, QString::number(activeWindow()->id), u"200"_s, u"200"_s,
                          u"click"_s, u"1"_s}),
                 0);
        (void)vim({u"--remote-send"_s, toNewLastLine});
        QTRY_COMPARE_WITH_TIMEOUT(vim({u"--remote-expr"_s, u"line('$')"_s}), QByteArray("2"), kWaitMs);
        pasteAndCheck([&] { return vim({u"--remote-expr"_s, u"getline('$')"_s}); });
    }

    // Gives the tests from here on a reader with this budget (one reader at a time owns libatspi).
    void useReader(std::chrono::milliseconds budget)
    {
        m_accessibility.reset();
        m_accessibility = std::make_unique<AtspiAccessibilityReader>(budget);
        m_readBudget = budget;
    }

    // GTK 4 marks nothing below the window frame as showing, only as visible: the reader walks the visible
    // elements there. A large document's focused text is read too, its beginning first; that case checks
    // the reading, not the machine's speed, so its reader has a budget a loaded machine keeps (what a
    // 150 ms press gets there is measured in docs/performance.md).
    void gnomeTextEditorShowsItsTextAndSelection_data()
    {
        QTest::addColumn<int>("extraLines");
        QTest::addColumn<int>("budgetMs");
        QTest::newRow("one line") << 0 << int(AtspiAccessibilityReader::kDefaultBudget.count());
        QTest::newRow("a large document") << 10000 << 2000;
    }

    void gnomeTextEditorShowsItsTextAndSelection()
    {
        QFETCH(int, extraLines);
        QFETCH(int, budgetMs);
        useReader(std::chrono::milliseconds(budgetMs));
        const auto defaultReader = qScopeGuard([this] { useReader(AtspiAccessibilityReader::kDefaultBudget); });
        QByteArray content = kDocument.toUtf8();
        for (int line = 0; line < extraLines; ++line)
            content += "\nLine " + QByteArray::number(line) + " of a long report, with some words to fill it up.";
        const QString document = m_env->writeFile(u"report-%1.txt"_s.arg(extraLines), content);
        StartedApplication editor(u"gnome-text-editor"_s, {u"--standalone"_s, u"--ignore-session"_s, document},
                           {{u"GSK_RENDERER"_s, u"cairo"_s}});
        QVERIFY(waitForFront(u"org.gnome.TextEditor"_s));
        const auto text = selectFirstWordAndCapture(u"Text Editor"_s, u"org.gnome.TextEditor"_s);
        QVERIFY(text);
        QVERIFY(text->focusedElementText->startsWith(kDocument));
    }

    // A GTK 4 window cannot search its own tree: the reader walks to the focused text, which lies further
    // in than a read with a short budget gets. The walk goes on between reads, so a later read with that
    // budget finds the text where a first one ran out of time.
    void aWalkCutShortGoesOnBetweenReads()
    {
        const QString document = m_env->writeFile(u"walk.txt"_s, kDocument.toUtf8());
        StartedApplication editor(u"gnome-text-editor"_s, {u"--standalone"_s, u"--ignore-session"_s, document},
                           {{u"GSK_RENDERER"_s, u"cairo"_s}});
        const auto pid = waitForFront(u"org.gnome.TextEditor"_s);
        QVERIFY(pid);
        useReader(std::chrono::milliseconds(40));
        const auto defaultReader = qScopeGuard([this] { useReader(AtspiAccessibilityReader::kDefaultBudget); });
        int reads = 0;
        QVERIFY(QTest::qWaitFor([&] {
            ++reads;
            const AccessibilitySnapshot snapshot = m_accessibility->readApplication(*pid);
            return snapshot.focusedElement && snapshot.focusedElement->text
                && snapshot.focusedElement->text->startsWith(kDocument);
        }, kWaitMs));
        qInfo("the text read at read %d", reads);
    }

    // LibreOffice's modules share one GTK application id, "org.libreoffice", under which no desktop entry
    // is installed: Writer is told by its window class. Its first contact is slower than the budget of a
    // read, so the warm-up makes it as the window comes to the front: in each of three fresh processes in
    // a row, the first read after the warm-up finds the text.
    void libreOfficeWriterIsNamedAndReadAtFirstContact()
    {
        const QString document = m_env->writeFile(u"minutes.txt"_s, kDocument.toUtf8());
        const QString profile = u"file://"_s + m_env->path(u"libreoffice-profile"_s);
        StartedApplication writer(u"soffice"_s,
                           {u"--writer"_s, u"--norestore"_s, u"--nologo"_s, u"-env:UserInstallation="_s + profile,
                            document},
                           {{u"SAL_USE_VCLPLUGIN"_s, u"gtk3"_s}});
        const auto office = waitForFront(u"libreoffice-writer"_s);
        QVERIFY(office);
        // The window belongs to soffice.bin, which the started launcher leaves running when it is ended.
        const auto endOffice = qScopeGuard([pid = *office] {
            if (::kill(pid_t(pid), SIGTERM) == 0)
                (void)QTest::qWaitFor([pid] { return ::kill(pid_t(pid), 0) != 0; }, kWaitMs);
        });
        captureContext(u"LibreOffice Writer"_s, u"libreoffice-writer"_s, AppContext::Category::notes, kDocument);
        QVERIFY(!QTest::currentTestFailed());

        for (int run = 1; run <= 3; ++run) {
            QProcess fresh;
            fresh.setProcessChannelMode(QProcess::MergedChannels);
            fresh.start(QCoreApplication::applicationFilePath(), {u"--first-read"_s, kDocument});
            QVERIFY(fresh.waitForFinished(2 * kWaitMs));
            const QByteArray said = fresh.readAll();
            qInfo("fresh process %d: %s", run, said.trimmed().constData());
            QVERIFY2(fresh.exitStatus() == QProcess::NormalExit && fresh.exitCode() == 0, said.constData());
        }
    }

    // KDE names its entries after a reverse domain (org.kde.kwrite.desktop) and tells the window class in
    // StartupWMClass.
    void kwriteIsNamedByItsDesktopEntry()
    {
        const QString document = m_env->writeFile(u"todo.txt"_s, kDocument.toUtf8());
        StartedApplication kwrite(u"kwrite"_s, {document});
        QVERIFY(waitForFront(u"kwrite"_s));
        captureContext(u"KWrite"_s, u"kwrite"_s, AppContext::Category::codeEditor, QString());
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
    if (argc == 3 && qstrcmp(argv[1], "--first-read") == 0)
        return firstReadInFreshProcess(argc, argv);
    QGuiApplication app(argc, argv);
    RealApplicationsDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RealApplicationsDesktop.moc"
