#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the platform layer reads of an application's desktop entry (a freedesktop.org ".desktop" file).
struct DesktopEntry {
    std::optional<QString> name; // Name of the main group, in the user's language where the entry has it
    QStringList categories;      // Categories of the main group, e.g. "System", "TerminalEmulator"
};

// The entry installed as "<desktopFileId>.desktop" in the applications folders ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS); none when there is none or it cannot be read.
[[nodiscard]] std::optional<DesktopEntry> findDesktopEntry(const QString &desktopFileId);

// The same, from one file.
[[nodiscard]] std::optional<DesktopEntry> readDesktopEntry(const QString &path);
