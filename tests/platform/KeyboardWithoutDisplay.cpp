#include "core/HotkeyManager.h"
#include "platform/linux/TerminalWindowClass.h"
#include "platform/linux/X11KeyboardTap.h"
#include "platform/linux/XTestKeySynthesizer.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The X11 keyboard pieces where no X display can be reached (the test runs with DISPLAY unset), and the
// terminal rule of the paste shortcut.
class KeyboardWithoutDisplayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tapIsNotActiveAndEveryRetryLogsTheSameLines()
    {
        TestEnvironment environment;
        X11KeyboardTap tap(&environment.userDefaults());
        QVERIFY(!tap.hasInputAccess());

        LogCapture log;
        AppEnvironment env;
        env.keyboardTap = &tap;
        HotkeyManager manager(env);
        QVERIFY(!manager.eventTapActive());
        QVERIFY(!tap.isActive());
        const QStringList setupLines{
            u"Accessibility permission not yet granted — prompting user"_s,
            u"Failed to create event tap — grant Accessibility permission in System Settings > Privacy & Security > "
            "Accessibility"_s};
        QCOMPARE(log.texts(u"HotkeyManager"_s), setupLines);

        log.clear();
        manager.retryEventTapIfNeeded();
        QCOMPARE(log.texts(u"HotkeyManager"_s), QStringList{u"Retrying event tap creation..."_s} + setupLines);
        QVERIFY(!manager.eventTapActive());
    }

    void pasteShortcutReportsFailure()
    {
        XTestKeySynthesizer keys;
        QVERIFY(!keys.postPasteKeystroke());
    }

    void terminalsAreKnownByWindowClass_data()
    {
        QTest::addColumn<QString>("instanceName");
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("gnome-terminal's server") << u"gnome-terminal-server"_s << u"Gnome-terminal"_s << true;
        QTest::newRow("konsole") << u"konsole"_s << u"konsole"_s << true;
        QTest::newRow("xterm") << u"xterm"_s << u"XTerm"_s << true;
        QTest::newRow("uxterm") << u"uxterm"_s << u"UXTerm"_s << true;
        QTest::newRow("urxvt") << u"urxvt"_s << u"URxvt"_s << true;
        QTest::newRow("rxvt") << u"rxvt"_s << u"Rxvt"_s << true;
        QTest::newRow("alacritty") << u"Alacritty"_s << u"Alacritty"_s << true;
        QTest::newRow("kitty") << u"kitty"_s << u"kitty"_s << true;
        QTest::newRow("foot") << u"foot"_s << u"foot"_s << true;
        QTest::newRow("wezterm") << u"org.wezfurlong.wezterm"_s << u"org.wezfurlong.wezterm"_s << true;
        QTest::newRow("tilix") << u"tilix"_s << u"Tilix"_s << true;
        QTest::newRow("terminator") << u"terminator"_s << u"Terminator"_s << true;
        QTest::newRow("xfce4-terminal") << u"xfce4-terminal"_s << u"Xfce4-terminal"_s << true;
        QTest::newRow("st with colours") << u"st-256color"_s << u"st-256color"_s << true;
        QTest::newRow("qterminal") << u"qterminal"_s << u"QTerminal"_s << true;
        QTest::newRow("lxterminal") << u"lxterminal"_s << u"Lxterminal"_s << true;
        QTest::newRow("a text editor") << u"gedit"_s << u"Gedit"_s << false;
        QTest::newRow("a name that only contains st") << u"firefox"_s << u"stuff"_s << false;
        QTest::newRow("no class at all") << QString() << QString() << false;
    }

    void terminalsAreKnownByWindowClass()
    {
        QFETCH(QString, instanceName);
        QFETCH(QString, className);
        QTEST(isTerminalWindowClass(instanceName, className), "terminal");
    }
};

QTEST_GUILESS_MAIN(KeyboardWithoutDisplayTest)
#include "KeyboardWithoutDisplay.moc"
