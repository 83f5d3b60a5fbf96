#include "core/TextInserter.h"
#include "platform/BrokenPipes.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11KeyboardTap.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/x11/QtClipboardPasteboard.h"

#include "ClipboardElsewhere.h"
#include "WaylandApplications.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <linux/input-event-codes.h>

using namespace Qt::StringLiterals;

namespace {

using WaylandApplications::Application;
using WaylandApplications::kDictation;
using WaylandApplications::kWaitMs;

// Keys the test presses as the user would, through mutter's own remote-desktop interface (GNOME lets no
// Wayland client send keys): its session gives the seat a keyboard, and lives as long as this connection.
class RemoteDesktopKeyboard
{
public:
    RemoteDesktopKeyboard()
    {
        QDBusInterface service(u"org.gnome.Mutter.RemoteDesktop"_s, u"/org/gnome/Mutter/RemoteDesktop"_s,
                               u"org.gnome.Mutter.RemoteDesktop"_s);
        const QDBusReply<QDBusObjectPath> session = service.call(u"CreateSession"_s);
        if (!session.isValid()) {
            qWarning("mutter's remote desktop: %s", qPrintable(session.error().message()));
            return;
        }
        m_session = std::make_unique<QDBusInterface>(u"org.gnome.Mutter.RemoteDesktop"_s, session.value().path(),
                                                     u"org.gnome.Mutter.RemoteDesktop.Session"_s);
        const QDBusMessage started = m_session->call(u"Start"_s);
        if (started.type() == QDBusMessage::ErrorMessage) {
            qWarning("mutter's remote desktop session: %s", qPrintable(started.errorMessage()));
            m_session.reset();
        }
    }
    ~RemoteDesktopKeyboard()
    {
        if (m_session)
            m_session->call(u"Stop"_s);
    }

    [[nodiscard]] bool isReady() const { return m_session != nullptr; }
    // Each call returns once mutter has taken the key: keys go in the order they are sent.
    bool press(uint32_t key) { return send(key, true); }
    bool release(uint32_t key) { return send(key, false); }
    bool type(uint32_t key) { return press(key) && release(key); }
    bool control(uint32_t key) { return press(KEY_LEFTCTRL) && type(key) && release(KEY_LEFTCTRL); }

private:
    bool send(uint32_t key, bool pressed)
    {
        return m_session->call(u"NotifyKeyboardKeycode"_s, key, pressed).type() != QDBusMessage::ErrorMessage;
    }

    std::unique_ptr<QDBusInterface> m_session;
};

// The Qt test window with a field holding `text`, all of it selected.
QStringList qtWindowArguments(const QString &title, const QString &text = {})
{
    return {QString(), title, text, u"0"_s, QString::number(text.size()), u"600"_s, u"200"_s};
}

} // namespace

// What Quorvel's X11 parts reach in GNOME's Wayland session (headless mutter with XWayland,
// scripts/with-wayland-session mutter-xwayland), where no Wayland client may send keys: the role key is
// heard, and the paste arrives, only while an X11 application (through XWayland) has the focus; the
// clipboard of every application, native ones included, is saved and put back through XWayland.
class GnomeXWaylandDesktopTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<RemoteDesktopKeyboard> m_keyboard;
    std::optional<AtspiAccessibilityReader> m_reader;

    // Types `key` into `application` until `character` ends its text. Keys can be lost on their way: the
    // remote-desktop keyboard is a fresh one, whose first keys are lost until XWayland has taken it, and
    // the keyboard focus follows a window that comes or goes a little after the window says it is active.
    // Once one arrives, every later key goes where that one went.
    void typeUntilItArrives(Application &application, uint32_t key, QChar character)
    {
        // QTest::qWaitFor, not QTRY: the check types, so it must end the first time it holds.
        QVERIFY(QTest::qWaitFor([&] { return m_keyboard->type(key) && application.focusedText(*m_reader).endsWith(character); },
                                kWaitMs));
    }

    // Starts the Qt test window and waits until its field has the focus.
    void startFocused(Application &application, const QStringList &arguments, bool throughXWayland)
    {
        application.start(qEnvironmentVariable("CONTEXT_TEST_WINDOW"), arguments, throughXWayland);
        QTRY_VERIFY_WITH_TIMEOUT(application.focusedText(*m_reader) != u"(none)"_s, kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"),
                 "run in a mutter session with XWayland: scripts/with-wayland-session mutter-xwayland");
        // This process answers the clipboard's readers itself, as the application does.
        ignoreBrokenPipes();
        QVERIFY(m_folder.isValid());
        const auto desktop = WaylandDesktop::connect(nullptr);
        QVERIFY(desktop);
        QCOMPARE(desktop->backend(), WaylandBackend::WithoutInput);
        m_keyboard.emplace();
        QVERIFY(m_keyboard->isReady());
        m_reader.emplace(std::chrono::milliseconds(2000));
    }

    // The X11 tap hears the role key, space and other keys while an X11 window has the focus, so every
    // gesture works there; while a native Wayland window has it, XWayland gets no key at all.
    void roleKeyIsHeardOnlyWhileAnX11WindowHasTheFocus()
    {
        // The role key is one without a meaning in a text field: Menu would open the native window's
        // context menu, which would take the keys that follow.
        QTemporaryDir settingsFolder;
        QSettings settings(settingsFolder.filePath(u"settings.ini"_s), QSettings::IniFormat);
        settings.setValue(u"fnRoleKey"_s, u"Pause"_s);
        X11KeyboardTap tap(&settings);
        QVERIFY(tap.hasInputAccess());
        WaylandApplications::HotkeyCalls hotkey(tap);
        QVERIFY(hotkey.isListening());
        const QStringList &seen = hotkey.seen;

        Application x11Window;
        startFocused(x11Window, qtWindowArguments(u"X11 window"_s), true);
        typeUntilItArrives(x11Window, KEY_A, u'a');
        QVERIFY(seen.isEmpty()); // typing while the role key is up is no gesture

        QVERIFY(m_keyboard->type(KEY_PAUSE));
        QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{u"down"_s, u"up"_s}), kWaitMs);
        // Space and the other key come a moment after the role key, as a hand presses them.
        QVERIFY(m_keyboard->press(KEY_PAUSE));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, kWaitMs);
        QVERIFY(m_keyboard->type(KEY_SPACE) && m_keyboard->release(KEY_PAUSE));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, kWaitMs);
        QCOMPARE(seen.mid(2), (QStringList{u"down"_s, u"up(space)"_s}));
        QVERIFY(m_keyboard->press(KEY_PAUSE));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 5, kWaitMs);
        QVERIFY(m_keyboard->type(KEY_B) && m_keyboard->release(KEY_PAUSE));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 6, kWaitMs);
        QCOMPARE(seen.mid(4), (QStringList{u"down"_s, u"cancelled"_s}));
        // The key that cancelled reached the window; space never did.
        QTRY_VERIFY_WITH_TIMEOUT(x11Window.focusedText(*m_reader).endsWith(u'b'), kWaitMs);
        QVERIFY(!x11Window.focusedText(*m_reader).contains(u' '));

        {
            Application nativeWindow;
            startFocused(nativeWindow, qtWindowArguments(u"Wayland window"_s), false);
            typeUntilItArrives(nativeWindow, KEY_A, u'a');
            // The key typed after the role key reaches the native window: mutter has dealt with the role
            // key by then.
            QVERIFY(m_keyboard->type(KEY_PAUSE) && m_keyboard->type(KEY_B));
            QTRY_VERIFY_WITH_TIMEOUT(nativeWindow.focusedText(*m_reader).endsWith(u'b'), kWaitMs);
        }
        // Back in the X11 window, the next tap is heard alone: XWayland, whose keys come in order, never got
        // the one pressed in the native window.
        typeUntilItArrives(x11Window, KEY_C, u'c');
        QCOMPARE(seen.size(), 6);
        QVERIFY(m_keyboard->type(KEY_PAUSE));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 8, kWaitMs);
        QCOMPARE(seen.mid(6), (QStringList{u"down"_s, u"up"_s}));
    }

    // The paste through the clipboard and XTest arrives exactly in an X11 application, twenty times, with
    // the clipboard put back each time; in a native Wayland window the keystroke is lost.
    void xtestPasteArrivesOnlyInX11Applications_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("a Qt 6 window") << qEnvironmentVariable("CONTEXT_TEST_WINDOW") << qtWindowArguments(u"X11 window"_s);
        QTest::newRow("mousepad (GTK 3)") << u"mousepad"_s << QStringList{};
    }

    void xtestPasteArrivesOnlyInX11Applications()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QtClipboardPasteboard pasteboard;
        XTestKeySynthesizer keys;
        WaylandApplications::Paste paste(pasteboard, keys);
        TextInserter &inserter = paste.inserter;
        FakeClock &clock = paste.clock;
        QProcess owner;
        QVERIFY(WaylandApplications::ownUsersClipboard(owner, m_folder.path()));
        {
            Application x11Window;
            x11Window.start(program, arguments, true);
            QTRY_VERIFY_WITH_TIMEOUT(x11Window.focusedText(*m_reader) != u"(none)"_s, kWaitMs);
            QCOMPARE(keys.pasteShortcutForFocusedWindow(), PasteShortcut::ControlV);
            WaylandApplications::pasteTwentyTimes(x11Window, inserter, clock, *m_reader,
                                                  WaylandApplications::kUsersClipboard.formats.first().second);
        }

        Application nativeWindow;
        startFocused(nativeWindow, qtWindowArguments(u"Wayland window"_s), false);
        bool sent = false;
        inserter.pasteIntoFocusedApp(kDictation, [&sent] { sent = true; });
        clock.advance(TextInserter::kSettleDelay);
        QVERIFY(sent);
        // A key typed after the keystroke arrives alone.
        QVERIFY(m_keyboard->type(KEY_A));
        QTRY_COMPARE_WITH_TIMEOUT(nativeWindow.focusedText(*m_reader), u"a"_s, kWaitMs);
        clock.advance(TextInserter::kRestoreDelay);
    }

    // A native Wayland application's clipboard, read and written by Quorvel's X11 pasteboard: mutter hands
    // the clipboard between Wayland and X11 clients, so the save, the dictation and the restore reach it.
    void nativeApplicationsClipboardIsSavedAndPutBack()
    {
        const QString copied = u"copied in a Wayland window \u2713"_s;
        Application nativeWindow;
        startFocused(nativeWindow, qtWindowArguments(u"Wayland window"_s, copied), false);
        QtClipboardPasteboard pasteboard;
        // Copied again until it shows (keys may be lost, see typeUntilItArrives). Each read goes from this
        // process through XWayland and mutter to the native window and back, against Qt's own time-out for
        // an answer, which a loaded machine can run out: it has more tries.
        constexpr int kClipboardWaitMs = 4 * kWaitMs;
        PasteboardContents saved;
        QVERIFY(QTest::qWaitFor([&] {
            if (!m_keyboard->control(KEY_C) || pasteboard.plainText() != copied)
                return false;
            saved = pasteboard.contents(PasteboardBuffer::Clipboard);
            return saved.formats.contains({u"text/plain;charset=utf-8"_s, copied.toUtf8()});
        }, kClipboardWaitMs));

        // Qt takes an X11 selection with the last server time its connection has seen, and the X server
        // refuses an owner older than the current one ("Cannot set X11 selection owner"): mutter took the
        // clipboard for the native window just now, and this process, with no window, has seen no time
        // since. Quorvel's windows (the overlay shows at every recording) bring it times; so does this one.
        QWindow window;
        window.resize(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QClipboard *clipboard = QGuiApplication::clipboard();
        const auto take = [&](const auto &put) { return put(), clipboard->ownsClipboard(); };
        QVERIFY(QTest::qWaitFor([&] { return take([&] { pasteboard.setPlainText(kDictation); }); }, kWaitMs));

        // The dictation on the clipboard is what the native window pastes over its selected text. mutter
        // takes a new X11 owner's offer only after asking it (this process) for its formats, which it
        // answers from its event loop, as Quorvel does during the paste's settling time: pasted again until
        // it shows.
        const auto pasteOverAll = [&] { return m_keyboard->control(KEY_A) && m_keyboard->control(KEY_V); };
        QVERIFY(QTest::qWaitFor([&] { return pasteOverAll() && nativeWindow.focusedText(*m_reader) == kDictation; },
                                kClipboardWaitMs));

        // Put back, the earlier text is what it pastes next.
        QVERIFY(take([&] { pasteboard.setContents(PasteboardBuffer::Clipboard, saved); }));
        QVERIFY(QTest::qWaitFor([&] { return pasteOverAll() && nativeWindow.focusedText(*m_reader) == copied; },
                                kClipboardWaitMs));
    }
};

int main(int argc, char **argv)
{
    // This process is an X11 client through XWayland, as Quorvel is; the applications it starts choose
    // their own side.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    GnomeXWaylandDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "GnomeXWaylandDesktop.moc"
