#pragma once

#include <QFileDevice>
#include <QString>

#include <sys/types.h>

// What only the user may read: the Workbench's recordings, the local history and the recordings in the
// private temporary folder hold dictated speech and text, so they are created for their owner alone rather
// than with the modes the umask leaves (a file the user saves for themselves keeps the umask's).

// Both judge the folder as openOwnFolder(path, FolderAccess::create) does (OwnFolder.h): made 0700 with what
// is missing above it, or, when there, a folder of ours, narrowed to 0700 unless a link of ours leads to it;
// anything else is left as it is.

// False when `path` is not, or could not be made, a folder of ours.
bool makePrivateFolder(const QString &path);

// The same, with `why` saying what is wrong with it. For folders in shared places such as /tmp, where
// another user may have made the folder first.
bool claimOwnFolder(const QString &path, QString *why = nullptr);

// Gives an open file (a QFile, or a QSaveFile before its commit) mode 0600.
bool restrictToOwner(QFileDevice &file);

// Narrows the process's umask to 077 and gives back the one it had (the user's own). Called first in main():
// what Quorvel makes without naming a mode (QLockFile, QDir::mkpath, QSaveFile, Qt's own files) is for the
// user alone too, folders 0700 and files 0600. What Quorvel makes for the user to share as they share their
// files (a download, and whatever the programs it starts make) takes the user's umask back.
[[nodiscard]] mode_t keepNewFilesPrivate();

// The permissions a new file (`folder` false) or folder gets under `umask`.
[[nodiscard]] QFileDevice::Permissions permissionsUnder(mode_t umask, bool folder = false);
