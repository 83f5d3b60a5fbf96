#pragma once

#include "platform/OwnFolder.h"

#include <QSettings>

#include <memory>
#include <optional>

// Why the user's own settings are not used in this run: they are then kept in the private temporary folder
// and lost at quit, which the user must be told (the onboarding would return at every start, and nothing
// else would say why).
struct SettingsNotKept {
    QString folder;        // where the user's settings are (the folder, or the file that is in the way)
    QString reason;        // what is wrong with it, as the log says it
    FolderFault fault = FolderFault::other;
    QString temporaryFile; // where this run keeps them instead
};

struct OpenedSettings {
    std::unique_ptr<QSettings> settings;
    std::optional<SettingsNotKept> notKept;
};

// The user's preferences store ("user defaults"): ~/.config/Quorvel/Quorvel.ini for the application, a
// file only its owner may read or write (it holds the local history).
// Tests open a temporary file instead and never touch the user's own settings. A settings file that is not
// a regular file of a sensible size (a FIFO would hang QSettings for ever) is moved aside with a warning and
// the application starts with fresh settings. Settings kept for one run are removed with the QSettings that
// holds them; those of a run that ended without quitting are removed by the next openUserSettings().
[[nodiscard]] OpenedSettings openUserSettings();
[[nodiscard]] OpenedSettings openSettingsFile(const QString &path);
