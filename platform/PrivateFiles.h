#pragma once

#include <QString>

class QFileDevice;

// What only the user may read: the Workbench's recordings, the local history and the recordings in the
// private temporary folder hold dictated speech and text, so they are created for their owner alone rather
// than with the modes the umask leaves (a file the user saves for themselves keeps the umask's).

// Creates `path` and every missing folder above it with mode 0700, as the XDG base directory rules ask of
// the folders they name; `path` itself, when it was there already and is ours, is narrowed to 0700. False
// when it could not be made.
bool makePrivateFolder(const QString &path);

// Claims the folder at `path` for this user alone: made 0700 when missing; when there, it must be a real
// folder (not a link) owned by this user, and is narrowed to 0700. Otherwise it is left as it is, false is
// returned and `why` says what is wrong with it. For folders in shared places such as /tmp, where another
// user may have made the folder first.
bool claimOwnFolder(const QString &path, QString *why = nullptr);

// Gives an open file (a QFile, or a QSaveFile before its commit) mode 0600.
bool restrictToOwner(QFileDevice &file);
