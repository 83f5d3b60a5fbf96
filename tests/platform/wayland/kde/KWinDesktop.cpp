#include "platform/BrokenPipes.h"
#include "platform/wayland/kde/FakeInputKeySynthesizer.h"
#include "platform/wayland/kde/KGlobalAccelKeyboardTap.h"
#include "platform/wayland/kde/KWinWorkspace.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDesktop.h"

#include "CompositorKeyboards.h"
#include "WaylandApplications.h"

#include <cstdlib>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

using namespace Qt::StringLiterals;

// Quorvel's paste in a headless KWin session (scripts/with-wayland-session kwin, which grants this program
// KWin's fake input as scripts/run grants Quorvel): the keystroke through fake input and the clipboard
// through data control reach native Wayland applications; the role key and the focused application stay
// with XWayland there.
class KWinDesktopTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariable("XDG_CURRENT_DESKTOP") == u"KDE"_s,
                 "run in a KWin session: scripts/with-wayland-session kwin");
        // This process answers the clipboard's readers itself, as the application does.
        ignoreBrokenPipes();
        QVERIFY(m_folder.isValid());
    }

    void thisSessionGetsTheKWinBackend()
    {
        const auto desktop = WaylandDesktop::connect(nullptr);
        QVERIFY(desktop);
        QCOMPARE(desktop->backend(), WaylandBackend::KWin);
        QVERIFY(desktop->keyboardTap() && desktop->keySynthesizer() && desktop->pasteboard());
        QVERIFY(desktop->workspace());
        // The key is chosen in Quorvel ("fnRoleKey"), not in KWin's configuration.
        QVERIFY(!desktop->roleKeyInCompositor());
        QVERIFY(desktop->notice().isEmpty());
    }

    // The role key as a global shortcut: its press and its release start and stop a recording, hold or tap
    // alike, in order.
    void roleKeyPressAndReleaseReachTheHotkey_data()
    {
        QTest::addColumn<QList<int>>("keys"); // a positive code presses the key, a negative one releases it
        QTest::addColumn<QStringList>("calls");
        const int menu = int(KEY_COMPOSE);   // the Menu key
        QList<int> taps;
        QStringList tapCalls;
        for (int i = 0; i < 5; ++i) {
            taps << menu << -menu;
            tapCalls << u"down"_s << u"up"_s;
        }
        QTest::newRow("five taps, each release after its press") << taps << tapCalls;
        // kglobalaccel reports the role key alone: what goes on while it is held is not heard, and its release
        // still ends an ordinary hold.
        QTest::newRow("space while held: not heard, a hold") << QList<int>{menu, 57, -57, -menu} << QStringList{u"down"_s, u"up"_s};
        QTest::newRow("another key while held: not heard, a hold") << QList<int>{menu, 30, -30, -menu} << QStringList{u"down"_s, u"up"_s};
    }

    void roleKeyPressAndReleaseReachTheHotkey()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, calls);
        QTemporaryDir settingsFolder;
        QSettings settings(settingsFolder.filePath(u"settings.ini"_s), QSettings::IniFormat);
        KGlobalAccelKeyboardTap tap(&settings);
        QVERIFY(tap.hasInputAccess());
        WaylandApplications::HotkeyCalls hotkey(tap);
        QVERIFY(hotkey.isListening());
        const QStringList &seen = hotkey.seen;

        FakeInputKeyboard keyboard;
        QVERIFY(keyboard.isReady());
        // Each transition of the role key is awaited before the next key: KWin's shortcut handling dropped the
        // last release now and then when whole taps came back to back with no time between them.
        qsizetype transitions = 0;
        for (const int key : keys) {
            if (key > 0)
                keyboard.press(uint32_t(key));
            else
                keyboard.release(uint32_t(-key));
            if (std::abs(key) == int(KEY_COMPOSE)) {
                ++transitions;
                QTRY_COMPARE_WITH_TIMEOUT(seen.size(), transitions, WaylandApplications::kWaitMs);
            }
        }
        QCOMPARE(seen, calls);
        QVERIFY(!tap.roleKeyHeld());
    }

    void pasteArrivesExactlyAndTheClipboardComesBack_data()
    {
        WaylandApplications::addApplicationRows();
    }

    void pasteArrivesExactlyAndTheClipboardComesBack()
    {
        KWinWorkspace workspace;
        QVERIFY(workspace.isWatching());
        WaylandApplications::pasteIntoEachApplication<FakeInputKeySynthesizer>(
            workspace, &KWinWorkspace::pasteShortcutOfActiveWindow, m_folder.path());
    }

    void everyFormatOfBothBuffersComesBackByteForByte_data()
    {
        WaylandApplications::addBufferRows();
    }

    void everyFormatOfBothBuffersComesBackByteForByte()
    {
        QFETCH(QString, buffer);
        // KWin 5.27 offers data control's version 2, with the primary selection.
        WaylandApplications::saveAndRestoreEveryFormat(buffer, m_folder.path());
    }
};

QTEST_GUILESS_MAIN(KWinDesktopTest)
#include "KWinDesktop.moc"
