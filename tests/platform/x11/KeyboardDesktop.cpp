#include "core/HotkeyManager.h"
#include "platform/x11/X11KeyboardTap.h"

#include "KeyRepeatProbe.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QStandardPaths>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
// Counts the key presses that reach the test window, by Qt key.
class KeyPressCounter : public QObject
{
public:
    QList<int> keys;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent *>(event)->key());
        return QObject::eventFilter(watched, event);
    }
};

// Where the tap keeps the note of the key whose repeat it turned off.
QString repeatNotePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + u"/Quorvel/role-key-repeat-off-by-quorvel"_s;
}

void xdotool(const QStringList &arguments)
{
    if (QProcess::execute(u"xdotool"_s, arguments) != 0)
        QFAIL(qPrintable(u"xdotool "_s + arguments.join(u' ') + u" failed"_s));
}

} // namespace

// Real keys (XTest) through the X server into the tap and a focused Qt window, under Xvfb.
class KeyboardDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::unique_ptr<X11KeyboardTap> m_tap;
    std::unique_ptr<HotkeyManager> m_manager;
    std::unique_ptr<QLineEdit> m_window;
    KeyPressCounter m_counter;
    QStringList m_calls;
    qsizetype m_markersReported = 0;

    void startTap(const QString &rolePreference = {})
    {
        if (!rolePreference.isEmpty())
            m_env->userDefaults().setValue(u"fnRoleKey"_s, rolePreference);
        m_tap = std::make_unique<X11KeyboardTap>(&m_env->userDefaults());
        const qint64 marker = kNativeKeyCodeBase + KeyRepeatProbe().keycode("z");
        connect(m_tap.get(), &KeyboardTap::keyEvent, this, [this, marker](KeyEvent event) {
            if (event.type == KeyEventType::KeyDown && event.keyCode == marker)
                ++m_markersReported;
        });
        AppEnvironment env;
        env.keyboardTap = m_tap.get();
        m_manager = std::make_unique<HotkeyManager>(env);
        m_manager->setOnFnDown([this] { m_calls.append(u"down"_s); });
        m_manager->setOnFnUp([this](bool spaceHeld) { m_calls.append(spaceHeld ? u"up(space)"_s : u"up"_s); });
        m_manager->setOnFnCancelled([this] { m_calls.append(u"cancelled"_s); });
        QVERIFY(m_manager->eventTapActive());
    }

    // Keys arrive in order: once a marker key has reached the window, so has everything sent before it; and
    // once the running tap has reported it too, so has every key the tap heard before it.
    void typeMarkerAndWait()
    {
        const auto markers = [this] { return m_window->text().count(u'z'); };
        const qsizetype before = markers();
        const qsizetype reportedBefore = m_markersReported;
        xdotool({u"key"_s, u"z"_s});
        QTRY_COMPARE_WITH_TIMEOUT(markers(), before + 1, 30000);
        if (m_tap && m_tap->isActive())
            QTRY_COMPARE_WITH_TIMEOUT(m_markersReported, reportedBefore + 1, 30000);
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_calls.clear();
        m_markersReported = 0;
        m_window = std::make_unique<QLineEdit>();
        m_counter.keys.clear();
        m_window->installEventFilter(&m_counter);
        m_window->resize(300, 40);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_window->setFocus();
    }

    void cleanup()
    {
        QProcess::execute(u"xdotool"_s, {u"keyup"_s, u"Menu"_s, u"F9"_s, u"space"_s, u"a"_s, u"Shift_L"_s});
        m_manager.reset();
        m_tap.reset();
        m_window.reset();
        // As the tests after this one expect the server, whatever happened in it.
        const KeyRepeatProbe probe;
        for (const char *key : {"Menu", "F9"})
            probe.setRepeat(probe.keycode(key), true);
    }

    void roleKeyAloneIsSwallowed_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("roleKey");
        QTest::addColumn<int>("qtKey");
        QTest::newRow("Menu by default") << QString() << u"Menu"_s << int(Qt::Key_Menu);
        QTest::newRow("the preference names another key") << u"F9"_s << u"F9"_s << int(Qt::Key_F9);
        QTest::newRow("an unknown name falls back to Menu") << u"NoSuchKey"_s << u"Menu"_s << int(Qt::Key_Menu);
    }

    void roleKeyAloneIsSwallowed()
    {
        QFETCH(QString, preference);
        QFETCH(QString, roleKey);
        QFETCH(int, qtKey);
        startTap(preference);

        xdotool({u"keydown"_s, roleKey});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls, QStringList{u"down"_s}, 30000);
        xdotool({u"keydown"_s, roleKey});   // what auto-repeat sends
        xdotool({u"keyup"_s, roleKey});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QStringList{u"down"_s, u"up"_s}), 30000);

        typeMarkerAndWait();
        QVERIFY(!m_counter.keys.contains(qtKey));
        QVERIFY(!QApplication::activePopupWidget());   // a Menu press would open the context menu
    }

    // Each repeated press activates the role key's grab again; a release sent right behind one arrives
    // before the tap has given that grab back, and must still end the hold.
    void releaseRightAfterARepeatedPressIsHeard()
    {
        startTap();
        QStringList expected;
        for (int round = 0; round < 20; ++round) {
            xdotool({u"keydown"_s, u"Menu"_s});
            xdotool({u"keydown"_s, u"Menu"_s, u"keydown"_s, u"Menu"_s, u"keyup"_s, u"Menu"_s});
            expected << u"down"_s << u"up"_s;
            QTRY_COMPARE_WITH_TIMEOUT(m_calls, expected, 30000);
        }
        typeMarkerAndWait();
        QVERIFY(!m_counter.keys.contains(int(Qt::Key_Menu)));
    }

    void spaceWhileHeldIsSwallowedAndReported()
    {
        startTap();
        xdotool({u"keydown"_s, u"Menu"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls, QStringList{u"down"_s}, 30000);
        xdotool({u"key"_s, u"space"_s});
        xdotool({u"keyup"_s, u"Menu"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QStringList{u"down"_s, u"up(space)"_s}), 30000);

        typeMarkerAndWait();
        QCOMPARE(m_window->text(), u"z"_s);
        QVERIFY(!m_counter.keys.contains(Qt::Key_Space));

        // Once the role key is up, space types again.
        xdotool({u"key"_s, u"space"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_window->text(), u"z "_s, 30000);
    }

    void otherKeyWhileHeldCancelsAndReachesTheWindow()
    {
        startTap();
        xdotool({u"keydown"_s, u"Menu"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls, QStringList{u"down"_s}, 30000);
        xdotool({u"key"_s, u"a"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_window->text(), u"a"_s, 30000);
        xdotool({u"key"_s, u"a"_s});
        xdotool({u"keyup"_s, u"Menu"_s});
        typeMarkerAndWait();
        QCOMPARE(m_window->text(), u"aaz"_s);
        QCOMPARE(m_calls, (QStringList{u"down"_s, u"cancelled"_s}));
        QVERIFY(!m_manager->fnKeyDown());
    }

    void modifierWhileHeldDoesNotCancel()
    {
        startTap();
        xdotool({u"keydown"_s, u"Menu"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls, QStringList{u"down"_s}, 30000);
        xdotool({u"key"_s, u"Shift_L"_s});
        xdotool({u"keyup"_s, u"Menu"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QStringList{u"down"_s, u"up"_s}), 30000);
    }

    void escapeIsReportedAndPasses()
    {
        startTap();
        QSignalSpy escapeSpy(m_tap.get(), &KeyboardTap::escapePressed);
        xdotool({u"key"_s, u"Escape"_s});
        QTRY_COMPARE_WITH_TIMEOUT(escapeSpy.count(), 1, 30000);
        typeMarkerAndWait();
        QVERIFY(m_counter.keys.contains(Qt::Key_Escape));
        QVERIFY(m_calls.isEmpty());
    }

    void leftOverRepeatNote_data()
    {
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<bool>("f9Restored");
        const KeyRepeatProbe probe;
        QTest::newRow("another key's, from a run killed before it quit")
            << QByteArray::number(probe.keycode("F9")) + "\nQuorvel turned off ...\n" << true;
        QTest::newRow("naming no key") << QByteArray("a key\n") << false;
    }

    // What an earlier run left (the role key was F9 then, and that run was killed with its repeat off): the start
    // turns that key's repeat on again, whatever the role key is now, and the note is then the role key's own,
    // gone again at the stop.
    void leftOverRepeatNote()
    {
        QFETCH(QByteArray, note);
        QFETCH(bool, f9Restored);
        const KeyRepeatProbe probe;
        const int menu = probe.keycode("Menu");
        const int f9 = probe.keycode("F9");
        probe.setRepeat(f9, false);
        const QString notePath = repeatNotePath();
        QVERIFY(QDir().mkpath(QFileInfo(notePath).path()));
        {
            QFile file(notePath);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(note) == note.size());
        }
        startTap();
        QCOMPARE(probe.repeats(f9), f9Restored);
        QVERIFY(!probe.repeats(menu));
        QFile written(notePath);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readLine().trimmed(), QByteArray::number(menu));
        m_manager->teardownEventTap();
        QVERIFY(probe.repeats(menu));
        QVERIFY(!QFileInfo::exists(notePath));
    }

    // Where the note cannot be written, a kill would leave the key without its repeat for good: it keeps it.
    void roleKeyKeepsItsRepeatWithoutItsNote()
    {
        const KeyRepeatProbe probe;
        QVERIFY(QDir().mkpath(repeatNotePath())); // a folder where the note goes
        startTap();
        QVERIFY(probe.repeats(probe.keycode("Menu")));
    }

    // A keyboard plugged in while the tap runs repeats every key, the role key too: the tap turns that off.
    // (Under Xvfb no keyboard can be plugged in: its own is taken off the core keyboard and attached again.)
    void keyboardAttachedLaterDoesNotRepeatTheRoleKey()
    {
        const KeyRepeatProbe probe;
        const std::optional<int> keyboard = probe.deviceNamed("Xvfb keyboard");
        if (!keyboard)
            QSKIP("this X server has no keyboard device to take off and attach again");
        const int menu = probe.keycode("Menu");
        startTap();
        QVERIFY(!probe.deviceRepeats(*keyboard, menu));
        probe.reattachRepeating(*keyboard, menu);
        QTRY_VERIFY_WITH_TIMEOUT(!probe.deviceRepeats(*keyboard, menu), 30000);
    }

    void aStoppedTapLetsTheRoleKeyThrough()
    {
        startTap(u"F9"_s);   // F9 rather than Menu: no context menu to close afterwards
        m_manager->teardownEventTap();
        xdotool({u"key"_s, u"F9"_s});
        typeMarkerAndWait();
        QVERIFY(m_counter.keys.contains(Qt::Key_F9));
        QVERIFY(m_calls.isEmpty());
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display (run under scripts/with-desktop)");
        return 77;
    }
    QApplication app(argc, argv);
    KeyboardDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KeyboardDesktop.moc"
