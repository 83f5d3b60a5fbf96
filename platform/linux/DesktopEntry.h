#pragma once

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

    // `announcedIds`: the ids the window sets (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE), in that
    // order, without ".desktop". An id several applications share (LibreOffice's modules all announce
    // "org.libreoffice") has no entry of its own, so its windows are told apart by their class.
    [[nodiscard]] WindowApplication applicationOfWindow(const QStringList &announcedIds, const QString &instanceName,
                                                        const QString &className);

private:
    void forgetWhenFoldersChanged();

    QHash<QString, std::optional<DesktopEntry>> m_byId;
    std::optional<QList<DesktopEntry>> m_all; // every entry of the folders, in lookup order
    QList<QDateTime> m_folderTimes;
};
