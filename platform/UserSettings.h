#pragma once

#include <QSettings>

#include <memory>

// The user's preferences store ("user defaults"): ~/.config/Quorvel/Quorvel.ini for the application, a
// file only its owner may read or write (it holds the local history).
// Tests open a temporary file instead and never touch the user's own settings. A settings file that is not
// a regular file of a sensible size (a FIFO would hang QSettings for ever) is moved aside with a warning and
// the application starts with fresh settings.
[[nodiscard]] std::unique_ptr<QSettings> openUserSettings();
[[nodiscard]] std::unique_ptr<QSettings> openSettingsFile(const QString &path);
