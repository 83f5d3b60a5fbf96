#pragma once

// Native Wayland applications for the Wayland desktop tests (scripts/with-wayland-session): started as
// Wayland clients, their focused text read over AT-SPI, and the dictation pasted into them again and again;
// with the checks the sway and the KWin session both make, each on its own workspace and key synthesizer.

#include "core/AppContext.h"
#include "core/HotkeyManager.h"
#include "core/TextInserter.h"
#include "platform/AccessibilityReader.h"
#include "platform/KeySynthesizer.h"
#include "platform/Workspace.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/WaylandConnection.h"

#include "ClipboardElsewhere.h"
#include "FakeClock.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace WaylandApplications {

constexpr int kWaitMs = 30000;
// What the applications get, and what each must show byte for byte.
inline const QString kDictation = QStringLiteral(u"H\u00e9llo w\u00f6rld \u2014 test \u2713 \U0001F44D");

// What a hotkey manager on `tap` calls as the role key goes down and up, in order: "down", "up",
// "up(space)" for hands-free and "cancelled".
class HotkeyCalls
{
public:
    explicit HotkeyCalls(KeyboardTap &tap)
        : m_manager(environmentWith(tap))
    {
        m_manager.setOnFnDown([this] { seen.append(QStringLiteral("down")); });
        m_manager.setOnFnUp([this](bool spaceHeld) { seen.append(spaceHeld ? QStringLiteral("up(space)") : QStringLiteral("up")); });
        m_manager.setOnFnCancelled([this] { seen.append(QStringLiteral("cancelled")); });
    }

    [[nodiscard]] bool isListening() const { return m_manager.eventTapActive(); }

    QStringList seen;

private:
    static AppEnvironment environmentWith(KeyboardTap &tap)
    {
        AppEnvironment env;
        env.keyboardTap = &tap;
        return env;
    }

    HotkeyManager m_manager;
};

// An application the test starts as a native Wayland client, or as an X11 client through XWayland; it
// ends with the object.
struct Application {
    QProcess process;
    // Forwarded to the test's own, unless a test reads it.
    QProcess::ProcessChannelMode errors = QProcess::ForwardedErrorChannel;

    ~Application()
    {
        process.kill();
        process.waitForFinished(kWaitMs);
    }

    void start(const QString &program, const QStringList &arguments, bool throughXWayland = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), throughXWayland ? QStringLiteral("x11") : QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), throughXWayland ? QStringLiteral("xcb") : QStringLiteral("wayland"));
        // Qt joins the accessibility bus only while a screen reader is said to run.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(errors);
        process.start(program, arguments);
    }

    // The text of its focused element, "(none)" while none has the focus.
    [[nodiscard]] QString focusedText(AccessibilityReader &reader)
    {
        const AccessibilitySnapshot snapshot = reader.readApplication(process.processId());
        return snapshot.focusedElement && snapshot.focusedElement->text ? *snapshot.focusedElement->text
                                                                        : QStringLiteral("(none)");
    }
};

// The paste as Quorvel makes it, through the clipboard and key synthesizer given, on a clock of the test's
// own.
struct Paste {
    // With `workspace`, reads are told apart by the application the shortcut went to.
    Paste(Pasteboard &pasteboard, KeySynthesizer &keys, Workspace *workspace = nullptr)
        : inserter(environment(pasteboard, keys, workspace))
    {
    }

    FakeClock clock;
    TextInserter inserter;

private:
    AppEnvironment environment(Pasteboard &pasteboard, KeySynthesizer &keys, Workspace *workspace)
    {
        AppEnvironment env;
        env.clock = &clock;
        env.pasteboard = &pasteboard;
        env.keySynthesizer = &keys;
        env.workspace = workspace;
        return env;
    }
};

// The paste of Paste through data control and a `Synthesizer` that asks `workspace` (through
// `focusedWindowShortcut`) for the focused window's shortcut, on a connection of its own; and a reader of the
// applications' text with time to spare.
template<typename Synthesizer>
struct DataControlPaste {
    template<typename DesktopWorkspace>
    DataControlPaste(DesktopWorkspace &workspace, PasteShortcut (DesktopWorkspace::*focusedWindowShortcut)())
        : connection(WaylandConnection::open())
    {
        if (!connection)
            return;
        pasteboard.emplace(*connection);
        keys.emplace(*connection, [&workspace, focusedWindowShortcut] { return (workspace.*focusedWindowShortcut)(); });
        paste.emplace(*pasteboard, *keys, &workspace);
    }

    [[nodiscard]] bool isAvailable() const { return connection && pasteboard->isAvailable() && keys->isAvailable(); }

    std::unique_ptr<WaylandConnection> connection;
    std::optional<DataControlPasteboard> pasteboard;
    std::optional<Synthesizer> keys;
    std::optional<Paste> paste;
    AtspiAccessibilityReader reader{std::chrono::milliseconds(2000)};
};

// Starts `owner` holding the user's own clipboard, as another process; true once it does. Files go to
// `folder`.
inline const PasteboardContents kUsersClipboard{
    {{QStringLiteral("text/plain;charset=utf-8"), "copied before the dictation"}}};
inline bool ownUsersClipboard(QProcess &owner, const QString &folder)
{
    return ClipboardElsewhere::own(owner, QStringLiteral("clipboard"), kUsersClipboard, folder);
}

// The Qt 6 test window (ContextTestWindow, its path in $CONTEXT_TEST_WINDOW) with an empty field.
inline QStringList qtWindowArguments()
{
    return {QString(), QStringLiteral("Qt window"), QString(), QStringLiteral("0"), QStringLiteral("0"),
            QStringLiteral("600"), QStringLiteral("200")};
}

// Once the application has read the dictation, the paste's clock runs on until the buffers are back; true
// once `outcome` says it was taken.
inline bool restoredAfterTheRead(FakeClock &clock, const std::optional<PasteOutcome> &outcome)
{
    return QTest::qWaitFor([&] {
        clock.advance(TextInserter::kRestoreDelay);
        return outcome == PasteOutcome::Taken;
    }, kWaitMs);
}

// Pastes the dictation into `application`'s empty focused field twenty times through `inserter`: each time
// it must arrive exactly, and the clipboard must come back to `earlier` (owned by another process).
inline void pasteTwentyTimes(Application &application, TextInserter &inserter, FakeClock &clock,
                             AccessibilityReader &reader, const QByteArray &earlier)
{
    QTRY_COMPARE_WITH_TIMEOUT(application.focusedText(reader), QString(), kWaitMs);
    QString expected;
    for (int i = 0; i < 20; ++i) {
        bool sent = false;
        std::optional<PasteOutcome> outcome;
        inserter.pasteIntoFocusedApp(kDictation, [&sent] { sent = true; },
                                     [&outcome](PasteOutcome o) { outcome = o; });
        clock.advance(TextInserter::kSettleDelay);
        QVERIFY(sent);
        expected += kDictation;
        QTRY_COMPARE_WITH_TIMEOUT(application.focusedText(reader), expected, kWaitMs);
        // The compositor passed the application's request to us: its report comes from the event loop.
        QVERIFY(restoredAfterTheRead(clock, outcome));
        QCOMPARE(ClipboardElsewhere::read(QStringLiteral("clipboard")).value(QStringLiteral("text/plain;charset=utf-8")),
                 earlier);
    }
}

// The applications the paste goes into: the program, its arguments, the name the workspace must give it and
// its category.
inline void addApplicationRows()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("category");
    QTest::newRow("mousepad (GTK 3)") << QStringLiteral("mousepad") << QStringList{} << QStringLiteral("Mousepad")
                                      << int(AppContext::Category::codeEditor);
    QTest::newRow("a Qt 6 window") << qEnvironmentVariable("CONTEXT_TEST_WINDOW") << qtWindowArguments()
                                   << QStringLiteral("ContextTestWindow") << int(AppContext::Category::general);
}

// The paste as Quorvel makes it on one compositor, for a row of addApplicationRows(): the keystroke through
// a `Synthesizer` that asks `workspace` (through `focusedWindowShortcut`) for the focused window's shortcut,
// the clipboard through data control. While another process owns the user's clipboard, the application
// started must come to the front with its name and category, take Ctrl+V, and get the dictation twenty
// times while the clipboard comes back each time. Files go to `folder`.
template<typename Synthesizer, typename DesktopWorkspace>
void pasteIntoEachApplication(DesktopWorkspace &workspace, PasteShortcut (DesktopWorkspace::*focusedWindowShortcut)(),
                              const QString &folder)
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(int, category);

    DataControlPaste<Synthesizer> session(workspace, focusedWindowShortcut);
    QVERIFY(session.isAvailable());
    Paste &paste = *session.paste;
    AtspiAccessibilityReader &reader = session.reader;

    QProcess owner;
    QVERIFY(ownUsersClipboard(owner, folder));

    Application application;
    application.start(program, arguments);
    std::optional<FrontmostApplication> front;
    QTRY_VERIFY_WITH_TIMEOUT((front = workspace.frontmostApplication())
                                 && front->processId == application.process.processId(),
                             kWaitMs);
    QCOMPARE(front->localizedName, std::optional(name));
    QVERIFY(!front->x11Window); // a native client: only its own reads count as its paste
    QCOMPARE(int(AppContext::categoryForBundleId(front->bundleIdentifier)), category);
    QCOMPARE(session.keys->pasteShortcutForFocusedWindow(), PasteShortcut::ControlV);
    pasteTwentyTimes(application, paste.inserter, paste.clock, reader, kUsersClipboard.formats.first().second);
}

// Mousepad stopped (SIGSTOP) when the dictation comes, then continued after `stoppedMs` on the paste's clock:
// it gets the dictation, and the user's clipboard (UTF-8 text and a picture, owned by another process) comes
// back after its read. Past the bound the paste is reported as not taken yet meanwhile, and the text waits; a
// read by another client while mousepad is stopped (as a clipboard manager's) does not end the wait. Files go
// to `folder`.
template<typename Synthesizer, typename DesktopWorkspace>
void pasteIntoAStoppedApplication(DesktopWorkspace &workspace,
                                  PasteShortcut (DesktopWorkspace::*focusedWindowShortcut)(), const QString &folder,
                                  std::chrono::milliseconds stopped, bool pastBound)
{
    DataControlPaste<Synthesizer> session(workspace, focusedWindowShortcut);
    QVERIFY(session.isAvailable());
    Paste &paste = *session.paste;
    AtspiAccessibilityReader &reader = session.reader;

    Application application;
    application.start(QStringLiteral("mousepad"), {});
    QTRY_VERIFY_WITH_TIMEOUT(workspace.frontmostApplication()
                                 && workspace.frontmostApplication()->processId == application.process.processId(),
                             kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(application.focusedText(reader), QString(), kWaitMs);

    const QByteArray usersText = QStringLiteral(u"cöpied — before the dictation").toUtf8();
    QProcess owner;
    QVERIFY(ClipboardElsewhere::own(owner, QStringLiteral("clipboard"),
                                    {{{QStringLiteral("text/plain;charset=utf-8"), usersText},
                                      {QStringLiteral("image/png"), ClipboardElsewhere::samplePng()}}},
                                    folder));
    const auto pid = pid_t(application.process.processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    struct Continue {
        pid_t pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } continueAtEnd{pid};

    QList<PasteOutcome> outcomes;
    paste.inserter.pasteIntoFocusedApp(kDictation, {}, [&outcomes](PasteOutcome o) { outcomes.append(o); });
    paste.clock.advance(TextInserter::kSettleDelay);
    QCOMPARE(ClipboardElsewhere::read(QStringLiteral("clipboard")).value(QStringLiteral("text/plain;charset=utf-8")),
             kDictation.toUtf8());
    if (pastBound)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Nothing read the dictated text")));
    paste.clock.advance(stopped);
    QCoreApplication::processEvents();
    QCOMPARE(outcomes, pastBound ? QList{PasteOutcome::NotTakenYet} : QList<PasteOutcome>());

    QCOMPARE(::kill(pid, SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(application.focusedText(reader), kDictation, kWaitMs);
    QVERIFY(QTest::qWaitFor([&] {
        paste.clock.advance(TextInserter::kRestoreDelay);
        return outcomes.contains(PasteOutcome::Taken);
    }, kWaitMs));
    QCOMPARE(outcomes.size(), pastBound ? 2 : 1);
    owner.kill();
    owner.waitForFinished(kWaitMs);
    const auto clipboard = ClipboardElsewhere::read(QStringLiteral("clipboard"));
    QCOMPARE(clipboard.value(QStringLiteral("text/plain;charset=utf-8")), usersText);
    QCOMPARE(clipboard.value(QStringLiteral("image/png")), ClipboardElsewhere::samplePng());
    QCOMPARE(application.focusedText(reader), kDictation);
}

// The rows of pasteIntoAStoppedApplication(): how long mousepad stays stopped, and whether that is past the
// bound.
inline void addStoppedRows()
{
    QTest::addColumn<int>("stoppedMs");
    QTest::addColumn<bool>("pastBound");
    QTest::newRow("stopped for 2 s") << 2000 << false;
    QTest::newRow("stopped past the bound") << int(TextInserter::kReadBound.count()) + 1000 << true;
}

// The buffers saveAndRestoreEveryFormat() takes.
inline void addBufferRows()
{
    QTest::addColumn<QString>("buffer");
    QTest::newRow("clipboard") << QStringLiteral("clipboard");
    QTest::newRow("primary selection") << QStringLiteral("selection");
}

// Another process owns `buffer` ("clipboard" or "selection") with UTF-8 text, HTML, a PNG and 1.5 MiB of
// other data; a data-control pasteboard saves it all, puts the dictation there, and puts back what it saved:
// the other process then reads every format byte for byte. Files go to `folder`.
inline void saveAndRestoreEveryFormat(const QString &buffer, const QString &folder)
{
    const PasteboardBuffer which = buffer == QStringLiteral("clipboard") ? PasteboardBuffer::Clipboard
                                                                        : PasteboardBuffer::PrimarySelection;
    QByteArray large(1536 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(35);
    for (char &byte : large)
        byte = char(generator.bounded(256));
    const PasteboardContents copied{{{QStringLiteral("text/plain;charset=utf-8"), kDictation.toUtf8()},
                                     {QStringLiteral("text/html"), "<p>r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93</p>"},
                                     {QStringLiteral("image/png"), ClipboardElsewhere::samplePng()},
                                     {QStringLiteral("application/octet-stream"), large}}};
    QProcess owner;
    QVERIFY(ClipboardElsewhere::own(owner, buffer, copied, folder));

    const auto connection = WaylandConnection::open();
    QVERIFY(connection);
    DataControlPasteboard pasteboard(*connection);
    QVERIFY(pasteboard.hasPrimarySelection());
    const PasteboardContents saved = pasteboard.contents(which);
    QCOMPARE(saved, copied);
    pasteboard.setPlainText(which, kDictation);
    QCOMPARE(ClipboardElsewhere::read(buffer).value(QStringLiteral("text/plain;charset=utf-8")), kDictation.toUtf8());
    pasteboard.setContents(which, saved);

    QMap<QString, QByteArray> restored;
    for (const auto &[format, bytes] : copied.formats)
        restored.insert(format, bytes);
    // The reader is another process: this one answers it from its event loop meanwhile.
    QCOMPARE(ClipboardElsewhere::read(buffer), restored);
}

} // namespace WaylandApplications
