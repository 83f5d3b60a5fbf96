#pragma once

#include <QString>

class QFileDevice;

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
