#include "platform/BrokenPipes.h"
#include "platform/WindowCapture.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/sway/SwayIpc.h"
#include "platform/wayland/sway/SwayKeyboardTap.h"
#include "platform/wayland/sway/SwayWorkspace.h"
#include "platform/wayland/VirtualKeyboardSynthesizer.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDesktop.h"

#include "CompositorKeyboards.h"
#include "WaylandApplications.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using WaylandApplications::kDictation;
using WaylandApplications::kWaitMs;

} // namespace

// Quorvel's Wayland backend in a headless sway session (scripts/with-wayland-session): the role key from
// sway's binding events, the paste through our virtual keyboard and data control into native Wayland
// applications, the focused application from sway's IPC and its text over AT-SPI.
class SwayDesktopTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !SwayIpc::socketPath().isEmpty(),
                 "run in a sway session: scripts/with-wayland-session sway");
        // This process answers the clipboard's readers itself, as the application does.
        ignoreBrokenPipes();
        QVERIFY(m_folder.isValid());
    }

    void backendIsChosenByTheCompositorsGlobals_data()
    {
        QTest::addColumn<QStringList>("globals");
        QTest::addColumn<int>("backend");
        const QStringList core{u"wl_compositor"_s, u"wl_seat"_s, u"wl_data_device_manager"_s};
        QTest::newRow("virtual keyboard and data control: wlroots")
            << core + QStringList{u"zwp_virtual_keyboard_manager_v1"_s, u"zwlr_data_control_manager_v1"_s}
            << int(WaylandBackend::Wlroots);
        QTest::newRow("a virtual keyboard without data control is not enough")
            << core + QStringList{u"zwp_virtual_keyboard_manager_v1"_s} << int(WaylandBackend::WithoutInput);
        QTest::newRow("fake input: KWin") << core + QStringList{u"org_kde_kwin_fake_input"_s, u"zwlr_data_control_manager_v1"_s}
                                          << int(WaylandBackend::KWin);
        QTest::newRow("neither: GNOME's mutter") << core + QStringList{u"gtk_shell1"_s} << int(WaylandBackend::WithoutInput);
    }

    void backendIsChosenByTheCompositorsGlobals()
    {
        QFETCH(QStringList, globals);
        QFETCH(int, backend);
        QCOMPARE(int(chooseWaylandBackend(globals)), backend);
    }

    void aSessionWithoutInputIsToldWhatIsMissing_data()
    {
        QTest::addColumn<QStringList>("globals");
        QTest::addColumn<QString>("notice");
        const QStringList core{u"wl_compositor"_s, u"wl_seat"_s, u"wl_data_device_manager"_s};
        QTest::newRow("GNOME's mutter: the GNOME notice") << core + QStringList{u"gtk_shell1"_s}
                                                         << QString::fromUtf8(kWaylandWithoutInputNotice);
        QTest::newRow("weston or cage: none of the three")
            << core << u"This Wayland compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1), no "
                       "data control (zwlr_data_control_manager_v1) and no fake input (org_kde_kwin_fake_input): the "
                       "role key and paste reach only X11 applications."_s;
        QTest::newRow("a virtual keyboard without data control")
            << core + QStringList{u"zwp_virtual_keyboard_manager_v1"_s}
            << u"This Wayland compositor offers no data control (zwlr_data_control_manager_v1) and no fake input "
               "(org_kde_kwin_fake_input): the role key and paste reach only X11 applications."_s;
        QTest::newRow("sway: nothing to say")
            << core + QStringList{u"zwp_virtual_keyboard_manager_v1"_s, u"zwlr_data_control_manager_v1"_s} << QString();
        QTest::newRow("KWin: nothing to say") << core + QStringList{u"org_kde_kwin_fake_input"_s} << QString();
    }

    void aSessionWithoutInputIsToldWhatIsMissing()
    {
        QFETCH(QStringList, globals);
        QFETCH(QString, notice);
        QCOMPARE(waylandWithoutInputNotice(globals), notice);
    }

    // KWin shows its fake input only to a program whose desktop entry asks for it: Quorvel waits for KWin to
    // read such an entry only where one names Quorvel itself.
    void aDesktopEntryGrantsFakeInputToTheProgramItNames_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("grants");
        const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Quorvel\n";
        QTest::newRow("as scripts/run writes it") << head + "Exec=" + program + " %u\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n" << true;
        QTest::newRow("quoted, among other interfaces")
            << head + "Exec=\"" + program + "\" %u\nX-KDE-Wayland-Interfaces=org_kde_kwin_keystate,org_kde_kwin_fake_input\n" << true;
        QTest::newRow("without the interface") << head + "Exec=" + program + " %u\n" << false;
        QTest::newRow("another interface only") << head + "Exec=" + program + "\nX-KDE-Wayland-Interfaces=org_kde_kwin_keystate\n" << false;
        QTest::newRow("another program") << head + "Exec=/usr/bin/true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n" << false;
        QTest::newRow("the grant in an action's group, not the entry's")
            << head + "Exec=" + program + "\n[Desktop Action other]\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n" << false;
    }

    void aDesktopEntryGrantsFakeInputToTheProgramItNames()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, grants);
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("quorvel.desktop")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size());
        file.close();
        const auto read = readDesktopEntry(file.fileName());
        QVERIFY(read);
        QCOMPARE(desktopEntryGrantsFakeInput(*read, QCoreApplication::applicationFilePath()), grants);
    }

    void thisSessionGetsTheWlrootsBackend()
    {
        const auto desktop = WaylandDesktop::connect(nullptr);
        QVERIFY(desktop);
        QCOMPARE(desktop->backend(), WaylandBackend::Wlroots);
        QVERIFY(desktop->keyboardTap() && desktop->keySynthesizer() && desktop->pasteboard() && desktop->workspace());
        QVERIFY(desktop->roleKeyInCompositor());
        QVERIFY(desktop->notice().isEmpty());
        // No window pictures in a Wayland session.
        QCOMPARE(desktop->windowCapture()->captureFrontmostWindow(::getpid()), std::nullopt);
    }

    void roleKeyGesturesReachTheHotkey_data()
    {
        QTest::addColumn<QList<int>>("keys"); // a positive code presses the key, a negative one releases it
        QTest::addColumn<QStringList>("calls");
        const int menu = int(KEY_COMPOSE);   // the Menu key
        const int space = int(KEY_SPACE);
        QTest::newRow("hold or tap: press starts, release stops")
            << QList<int>{menu, -menu} << QStringList{u"down"_s, u"up"_s};
        QTest::newRow("role key + space: hands-free")
            << QList<int>{menu, space, -space, -menu} << QStringList{u"down"_s, u"up(space)"_s};
        QTest::newRow("space let go after the role key: still hands-free")
            << QList<int>{menu, space, -menu, -space} << QStringList{u"down"_s, u"up(space)"_s};
        // sway runs a release binding only when the keys down still match it when the first of them goes up,
        // so a key that was not bound in between leaves the role key's release unheard: the recording goes
        // on, as hands-free, until the role key's next press and release.
        const int a = int(KEY_A);
        QTest::newRow("another key while held: not heard, the next tap ends the recording")
            << QList<int>{menu, a, -a, -menu, menu, -menu} << QStringList{u"down"_s, u"up"_s};
        QList<int> taps;
        QStringList tapCalls;
        for (int i = 0; i < 10; ++i) {
            taps << menu << -menu;
            tapCalls << u"down"_s << u"up"_s;
        }
        QTest::newRow("ten quick taps, each release after its press") << taps << tapCalls;
    }

    void roleKeyGesturesReachTheHotkey()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, calls);
        SwayKeyboardTap tap;
        QVERIFY(tap.hasInputAccess());
        WaylandApplications::HotkeyCalls hotkey(tap);
        QVERIFY(hotkey.isListening());
        const QStringList &seen = hotkey.seen;

        VirtualTestKeyboard keyboard;
        QVERIFY(keyboard.isReady());
        for (const int key : keys) {
            if (key > 0)
                keyboard.press(uint32_t(key));
            else
                keyboard.release(uint32_t(-key));
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), calls.size(), kWaitMs);
        QCOMPARE(seen, calls);
        QVERIFY(!tap.roleKeyHeld());
    }

    void pasteArrivesExactlyAndTheClipboardComesBack_data()
    {
        WaylandApplications::addApplicationRows();
    }

    void pasteArrivesExactlyAndTheClipboardComesBack()
    {
        SwayWorkspace workspace;
        WaylandApplications::pasteIntoEachApplication<VirtualKeyboardSynthesizer>(
            workspace, &SwayWorkspace::pasteShortcutOfFocusedWindow, m_folder.path());
    }

    void aStoppedApplicationGetsTheTextWhenItContinues_data() { WaylandApplications::addStoppedRows(); }

    void aStoppedApplicationGetsTheTextWhenItContinues()
    {
        QFETCH(int, stoppedMs);
        QFETCH(bool, pastBound);
        SwayWorkspace workspace;
        WaylandApplications::pasteIntoAStoppedApplication<VirtualKeyboardSynthesizer>(
            workspace, &SwayWorkspace::pasteShortcutOfFocusedWindow, m_folder.path(),
            std::chrono::milliseconds(stoppedMs), pastBound);
    }

    // The user may still hold a key of the real keyboard: the virtual keyboard's Ctrl+V goes out with its
    // own modifiers (a Qt field ignores Ctrl+Shift+V, so a held Shift that mixed in would paste nothing).
    void keysTheUserHoldsDoNotMixIn()
    {
        const auto connection = WaylandConnection::open();
        QVERIFY(connection);
        DataControlPasteboard pasteboard(*connection);
        VirtualTestKeyboard userKeyboard;
        QVERIFY(userKeyboard.isReady());
        VirtualKeyboardSynthesizer keys(*connection, [] { return PasteShortcut::ControlV; });
        SwayWorkspace workspace;
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2000));
        WaylandApplications::Application application;
        application.start(qEnvironmentVariable("CONTEXT_TEST_WINDOW"), WaylandApplications::qtWindowArguments());
        QTRY_VERIFY_WITH_TIMEOUT(workspace.frontmostApplication()
                                     && workspace.frontmostApplication()->processId == application.process.processId(),
                                 kWaitMs);
        const auto focusedText = [&] { return application.focusedText(reader); };
        QTRY_COMPARE_WITH_TIMEOUT(focusedText(), QString(), kWaitMs);
        userKeyboard.press(KEY_LEFTSHIFT);
        pasteboard.setPlainText(kDictation);
        // What a held Shift mixed in would send first: the field pastes nothing on it, so one paste arrives.
        QVERIFY(keys.postPasteKeystroke(PasteShortcut::ControlShiftV));
        QVERIFY(keys.postPasteKeystroke(PasteShortcut::ControlV));
        QTRY_COMPARE_WITH_TIMEOUT(focusedText(), kDictation, kWaitMs);
        // Keys arrive in order: once a later paste has arrived, so has everything sent before it.
        pasteboard.setPlainText(u"!"_s);
        QVERIFY(keys.postPasteKeystroke(PasteShortcut::ControlV));
        QTRY_COMPARE_WITH_TIMEOUT(focusedText(), kDictation + u"!"_s, kWaitMs);
        userKeyboard.release(KEY_LEFTSHIFT);
    }

    void everyFormatOfBothBuffersComesBackByteForByte_data()
    {
        WaylandApplications::addBufferRows();
    }

    void everyFormatOfBothBuffersComesBackByteForByte()
    {
        QFETCH(QString, buffer);
        WaylandApplications::saveAndRestoreEveryFormat(buffer, m_folder.path());
    }
};

QTEST_GUILESS_MAIN(SwayDesktopTest)
#include "SwayDesktop.moc"
