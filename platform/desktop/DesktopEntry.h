#pragma once

#include "platform/Workspace.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the platform layer reads of an application's desktop entry (a freedesktop.org ".desktop" file).
struct DesktopEntry {
    std::optional<QString> name; // Name of the main group, in the user's language where the entry has it
    QStringList categories;      // Categories of the main group, e.g. "System", "TerminalEmulator"
    QString startupWMClass;      // the WM_CLASS its windows announce, where that differs from its file name
    QString program;             // the file name of the program its Exec line starts, e.g. "mousepad"
    QString programAsWritten;    // that program as the Exec line names it, e.g. "/usr/bin/mousepad" or "mousepad"
    QStringList waylandInterfaces; // X-KDE-Wayland-Interfaces: the guarded globals KWin offers the program
    bool opensOnlyFiles = false; // its Exec line passes the program nothing but field codes (%U, %F, …)
};

// The entry installed as "<desktopFileId>.desktop" in the applications folders ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS); none when there is none or it cannot be read.
[[nodiscard]] std::optional<DesktopEntry> findDesktopEntry(const QString &desktopFileId);

// The same, from one file.
[[nodiscard]] std::optional<DesktopEntry> readDesktopEntry(const QString &path);

// The application a top-level window belongs to, as far as its desktop entry tells.
struct WindowApplication {
    // The desktop-file id the window announces when an entry is installed under it; else the class half
    // of WM_CLASS as set; else the announced id all the same. None when the window says nothing.
    std::optional<QString> identifier;
    // Its desktop entry: the one of the announced id, else the one named after the window class, else the
    // one whose StartupWMClass is the window's class or instance name.
    std::optional<DesktopEntry> entry;
};

// The installed desktop entries, read as they are asked for and kept; all are read again when an
// applications folder changed (a package installed while Quorvel runs).
class DesktopEntryCatalog
{
public:
    [[nodiscard]] std::optional<DesktopEntry> byId(const QString &desktopFileId);
    // The first entry, in the order of the applications folders and then of the file names, that says
    // its windows announce `windowClass`; compared exactly, then in any letter case.
    [[nodiscard]] std::optional<DesktopEntry> byStartupWMClass(const QString &windowClass);
    // The entry that starts `program` (a file name, as /proc/<pid>/exe ends), for windows that name no entry
    // (a Wayland app id is often the program's name); of several, the one that passes it nothing but files
    // (mousepad's own rather than its preferences').
    [[nodiscard]] std::optional<DesktopEntry> byProgram(const QString &program);

    // `announcedIds`: the ids the window sets (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE), in that
    // order, without ".desktop". An id several applications share (LibreOffice's modules all announce
    // "org.libreoffice") has no entry of its own, so its windows are told apart by their class.
    [[nodiscard]] WindowApplication applicationOfWindow(const QStringList &announcedIds, const QString &instanceName,
                                                        const QString &className);

    // As applicationOfWindow, and where no entry goes by those names, the entry that starts the window's
    // program (/proc/<processId>/exe): Wayland toolkits (GTK 3) make the app id of the program's name where
    // its entry has another (mousepad's window says "mousepad", its entry is org.xfce.mousepad.desktop).
    [[nodiscard]] WindowApplication applicationOfProcessWindow(const QStringList &announcedIds,
                                                               const QString &instanceName, const QString &className,
                                                               std::optional<qint64> processId);

private:
    void forgetWhenFoldersChanged();
    const QList<DesktopEntry> &all();

    QHash<QString, std::optional<DesktopEntry>> m_byId;
    std::optional<QList<DesktopEntry>> m_all; // every entry of the folders, in lookup order
    QList<QDateTime> m_folderTimes;
};

// The frontmost application of a window the desktop names (`window`, its process where known, the class half
// of its WM_CLASS or its app id) and whose application `identity` tells: named by its desktop entry, else by
// the class, else by the process's name. Without a name it is still the application of that window (whose
// reads of a paste are told apart by it); none when there is neither a name nor a window.
[[nodiscard]] std::optional<FrontmostApplication> frontmostApplicationOf(const WindowApplication &identity,
                                                                         const QString &className,
                                                                         std::optional<qint64> processId,
                                                                         quint64 window);
