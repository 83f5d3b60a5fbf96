#include "core/HotkeyManager.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/PasteShortcutTable.h"
#include "platform/x11/X11KeyboardTap.h"
#include "platform/x11/XTestKeySynthesizer.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/time.h>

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
        QTest::newRow("emacs, where ctrl+v scrolls") << u"emacs"_s << u"Emacs"_s
                                                     << QStringList{u"Utility"_s, u"Development"_s, u"TextEditor"_s}
                                                     << PasteShortcut::ShiftInsert;
        QTest::newRow("xemacs") << u"xemacs"_s << u"Emacs"_s << none << PasteShortcut::ShiftInsert;
        QTest::newRow("gvim, where ctrl+v starts a block") << u"gvim"_s << u"Gvim"_s
                                                           << QStringList{u"Utility"_s, u"TextEditor"_s}
                                                           << PasteShortcut::ShiftInsert;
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

    // How a window is matched to its application's desktop entry: two applications folders, the first
    // hiding entries of the same name in the second.
    void desktopEntryOfWindow_data()
    {
        QTest::addColumn<QStringList>("announcedIds");
        QTest::addColumn<QString>("instanceName");
        QTest::addColumn<QString>("className");
        QTest::addColumn<std::optional<QString>>("identifier");
        QTest::addColumn<std::optional<QString>>("name");
        using N = std::optional<QString>;
        QTest::newRow("a GTK application id with its entry")
            << QStringList{u"org.gnome.TextEditor"_s} << u"gnome-text-editor"_s << u"gnome-text-editor"_s
            << N(u"org.gnome.TextEditor"_s) << N(u"Text Editor"_s);
        QTest::newRow("a shared GTK application id without an entry: the class")
            << QStringList{u"org.libreoffice"_s} << u"libreoffice"_s << u"libreoffice-writer"_s
            << N(u"libreoffice-writer"_s) << N(u"LibreOffice Writer"_s);
        QTest::newRow("the same for another module")
            << QStringList{u"org.libreoffice"_s} << u"libreoffice"_s << u"libreoffice-calc"_s
            << N(u"libreoffice-calc"_s) << N(u"LibreOffice Calc"_s);
        QTest::newRow("a KDE entry by StartupWMClass, the first folder's")
            << QStringList() << u"kwrite"_s << u"kwrite"_s << N(u"kwrite"_s) << N(u"KWrite"_s);
        QTest::newRow("a KDE desktop file id with its entry")
            << QStringList{QString(), u"org.kde.kwrite"_s} << u"kwrite"_s << u"kwrite"_s << N(u"org.kde.kwrite"_s)
            << N(u"KWrite"_s);
        QTest::newRow("an entry named after the class in lower case")
            << QStringList() << u"emacs"_s << u"Emacs"_s << N(u"Emacs"_s) << N(u"Emacs (GUI)"_s);
        QTest::newRow("StartupWMClass in another letter case")
            << QStringList() << u"konsole"_s << u"Konsole"_s << N(u"Konsole"_s) << N(u"Konsole"_s);
        QTest::newRow("no entry at all") << QStringList() << u"newapp"_s << u"Newapp"_s << N(u"Newapp"_s) << N();
        QTest::newRow("an announced id without entry and no class")
            << QStringList{u"org.example.App"_s} << QString() << QString() << N(u"org.example.App"_s) << N();
        QTest::newRow("nothing") << QStringList() << QString() << QString() << N() << N();
    }

    void desktopEntryOfWindow()
    {
        QFETCH(QStringList, announcedIds);
        QFETCH(QString, instanceName);
        QFETCH(QString, className);
        QFETCH(std::optional<QString>, identifier);
        QFETCH(std::optional<QString>, name);
        TestEnvironment environment;
        const auto entry = [](const char *entryName, const char *startupClass) -> QByteArray {
            QByteArray text = "[Desktop Entry]\nType=Application\nName=" + QByteArray(entryName) + "\n";
            if (startupClass)
                text += "StartupWMClass=" + QByteArray(startupClass) + "\n";
            return text + "[Desktop Action New]\nName=New Document\n";
        };
        QVERIFY(QDir().mkpath(environment.path(u"first/applications"_s)));
        QVERIFY(QDir().mkpath(environment.path(u"second/applications"_s)));
        environment.writeFile(u"first/applications/org.gnome.TextEditor.desktop"_s, entry("Text Editor", nullptr));
        environment.writeFile(u"first/applications/libreoffice-writer.desktop"_s,
                              entry("LibreOffice Writer", "libreoffice-writer"));
        environment.writeFile(u"first/applications/office-calc.desktop"_s, entry("LibreOffice Calc", "libreoffice-calc"));
        environment.writeFile(u"first/applications/org.kde.kwrite.desktop"_s, entry("KWrite", "kwrite"));
        environment.writeFile(u"first/applications/emacs.desktop"_s, entry("Emacs (GUI)", "Emacs"));
        environment.writeFile(u"second/applications/org.kde.kwrite.desktop"_s, entry("Hidden KWrite", "kwrite"));
        environment.writeFile(u"second/applications/a-kwrite.desktop"_s, entry("Later KWrite", "kwrite"));
        environment.writeFile(u"second/applications/org.kde.konsole.desktop"_s, entry("Konsole", "konsole"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(environment.path(u"first"_s) + u':' + environment.path(u"second"_s)));

        DesktopEntryCatalog catalog;
        const WindowApplication app = catalog.applicationOfWindow(announcedIds, instanceName, className);
        QCOMPARE(app.identifier, identifier);
        QCOMPARE(app.entry ? app.entry->name : std::nullopt, name);
    }

    // An application installed while Quorvel runs is found: the catalog reads the folders again when one
    // changed.
    void desktopEntryCatalogSeesNewEntries()
    {
        TestEnvironment environment;
        const QString folder = environment.path(u"share/applications"_s);
        QVERIFY(QDir().mkpath(folder));
        environment.writeFile(u"share/applications/other.desktop"_s, "[Desktop Entry]\nName=Other\n");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(environment.path(u"share"_s)));
        DesktopEntryCatalog catalog;
        QVERIFY(!catalog.applicationOfWindow({}, u"kwrite"_s, u"kwrite"_s).entry);

        environment.writeFile(u"share/applications/org.kde.kwrite.desktop"_s,
                              "[Desktop Entry]\nName=KWrite\nStartupWMClass=kwrite\n");
        // A later time than the first look, also where the clock's steps are coarse.
        const timeval later[2] = {{::time(nullptr) + 10, 0}, {::time(nullptr) + 10, 0}};
        QCOMPARE(::utimes(QFile::encodeName(folder).constData(), later), 0);
        const auto entry = catalog.applicationOfWindow({}, u"kwrite"_s, u"kwrite"_s).entry;
        QVERIFY(entry);
        QCOMPARE(entry->name, std::optional(u"KWrite"_s));
    }

    // A Wayland window whose app id names no entry (GTK 3 makes it of the program's name) is named by the
    // entry that starts its program: of several, the one that passes it only files.
    void desktopEntryByProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("its own entry, not its preferences'") << u"mousepad"_s << std::optional(u"Mousepad"_s);
        QTest::newRow("past env and a full path") << u"other"_s << std::optional(u"Other"_s);
        QTest::newRow("with options only, still found") << u"tool"_s << std::optional(u"Tool"_s);
        QTest::newRow("no entry starts it") << u"unknown"_s << std::optional<QString>();
    }

    void desktopEntryByProgram()
    {
        QFETCH(QString, program);
        QFETCH(std::optional<QString>, name);
        TestEnvironment environment;
        QVERIFY(QDir().mkpath(environment.path(u"share/applications"_s)));
        environment.writeFile(u"share/applications/org.xfce.mousepad-settings.desktop"_s,
                              "[Desktop Entry]\nName=Mousepad Preferences\nExec=mousepad --preferences\n");
        environment.writeFile(u"share/applications/org.xfce.mousepad.desktop"_s,
                              "[Desktop Entry]\nName=Mousepad\nExec=mousepad %U\n");
        environment.writeFile(u"share/applications/other.desktop"_s,
                              "[Desktop Entry]\nName=Other\nExec=env LANG=C /usr/bin/other %F\n");
        environment.writeFile(u"share/applications/tool.desktop"_s, "[Desktop Entry]\nName=Tool\nExec=tool --new\n");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(environment.path(u"share"_s)));
        DesktopEntryCatalog catalog;
        const auto entry = catalog.byProgram(program);
        QCOMPARE(entry ? entry->name : std::nullopt, name);
    }
};

QTEST_GUILESS_MAIN(KeyboardWithoutDisplayTest)
#include "KeyboardWithoutDisplay.moc"
