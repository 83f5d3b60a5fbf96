#include "core/HotkeyManager.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/PasteShortcutTable.h"
#include "platform/linux/X11KeyboardTap.h"
#include "platform/linux/XTestKeySynthesizer.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

// The X11 keyboard pieces where no X display can be reached (the test runs with DISPLAY unset), and the
// rules of the paste shortcut.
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
        QCOMPARE(keys.pasteShortcutForFocusedWindow(), PasteShortcut::ControlV);
        QVERIFY(!keys.postPasteKeystroke(PasteShortcut::ControlV));
    }

    void pasteShortcutByWindowClassAndDesktopEntry_data()
    {
        QTest::addColumn<QString>("instanceName");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QStringList>("categories");
        QTest::addColumn<PasteShortcut>("shortcut");
        const QStringList none;
        const auto csv = PasteShortcut::ControlShiftV;
        QTest::newRow("gnome-terminal's server") << u"gnome-terminal-server"_s << u"Gnome-terminal"_s << none << csv;
        QTest::newRow("konsole") << u"konsole"_s << u"konsole"_s << none << csv;
        QTest::newRow("alacritty") << u"Alacritty"_s << u"Alacritty"_s << none << csv;
        QTest::newRow("wezterm") << u"org.wezfurlong.wezterm"_s << u"org.wezfurlong.wezterm"_s << none << csv;
        QTest::newRow("xfce4-terminal") << u"xfce4-terminal"_s << u"Xfce4-terminal"_s << none << csv;
        QTest::newRow("sakura") << u"sakura"_s << u"Sakura"_s << none << csv;
        QTest::newRow("mate-terminal") << u"mate-terminal"_s << u"Mate-terminal"_s << none << csv;
        QTest::newRow("st with colours") << u"st-256color"_s << u"st-256color"_s << none << csv;
        QTest::newRow("xterm pastes the selection") << u"xterm"_s << u"XTerm"_s << none << PasteShortcut::ShiftInsert;
        QTest::newRow("uxterm") << u"uxterm"_s << u"UXTerm"_s << none << PasteShortcut::ShiftInsert;
        QTest::newRow("urxvt") << u"urxvt"_s << u"URxvt"_s << none << PasteShortcut::ShiftInsert;
        QTest::newRow("rxvt") << u"rxvt"_s << u"Rxvt"_s << none << PasteShortcut::ShiftInsert;
        QTest::newRow("the table wins over the entry")
            << u"xterm"_s << u"XTerm"_s << QStringList{u"System"_s, u"TerminalEmulator"_s} << PasteShortcut::ShiftInsert;
        QTest::newRow("an unknown terminal by its entry")
            << u"newterm"_s << u"Newterm"_s << QStringList{u"GTK"_s, u"System"_s, u"TerminalEmulator"_s} << csv;
        QTest::newRow("a text editor") << u"gedit"_s << u"Gedit"_s << QStringList{u"TextEditor"_s}
                                       << PasteShortcut::ControlV;
        QTest::newRow("a name that only contains st") << u"firefox"_s << u"stuff"_s << none << PasteShortcut::ControlV;
        QTest::newRow("no class at all") << QString() << QString() << none << PasteShortcut::ControlV;
    }

    void pasteShortcutByWindowClassAndDesktopEntry()
    {
        QFETCH(QString, instanceName);
        QFETCH(QString, className);
        QFETCH(QStringList, categories);
        QTEST(pasteShortcutForWindow(instanceName, className, categories), "shortcut");
    }

    void desktopEntryNameAndCategories()
    {
        TestEnvironment environment;
        const QString path = environment.path(u"entry.desktop"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# comment\n[Desktop Entry]\nName=Sakura\nCategories=GTK;Utility;TerminalEmulator;\n"
                   "[Desktop Action New]\nName=New window\nCategories=Other;\n");
        file.close();
        const auto entry = readDesktopEntry(path);
        QVERIFY(entry);
        QCOMPARE(entry->name, std::optional(u"Sakura"_s));
        QCOMPARE(entry->categories, (QStringList{u"GTK"_s, u"Utility"_s, u"TerminalEmulator"_s}));
        QVERIFY(!readDesktopEntry(environment.path(u"missing.desktop"_s)));
        QVERIFY(!findDesktopEntry(u"../entry"_s));
    }
};

QTEST_GUILESS_MAIN(KeyboardWithoutDisplayTest)
#include "KeyboardWithoutDisplay.moc"
