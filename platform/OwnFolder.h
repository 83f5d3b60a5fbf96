#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Whether a folder is "a folder of ours", decided in one place for whoever reads or writes the user's data
// (the settings, the meetings, the Workbench, the model cache, the temporary and instance folders).
//
// The path is walked from its data root (the XDG data, configuration, cache or runtime folder, or the temporary
// folder, that holds it; else its parent), one component at a time, each opened relative to the one above
// it without following a link. Every folder on the way must be ours: owned by us and not writable by
// others (group-writable only by our own group). The link policy: a link that we own, to a folder of ours
// that nobody else can write into, is followed (a user who keeps the meetings on a larger disk keeps
// working); a link made by someone else, or into a folder owned by someone else or writable by others, is
// refused, and nothing is then created, renamed or changed in it. A folder of ours that others could write
// into, reached without a link, is narrowed to 0700; the last one is always narrowed (our data is for us
// alone). A folder reached through a link is left with its modes: it is the user's own arrangement.
//
// The user's own roots (the XDG data, configuration and cache folders: ~/.local/share, ~/.config, ~/.cache)
// hold the user's data as the folders below them do, and are judged as they are, links included. A
// followed link's target, and such a root, are also reached only by a safe way: walked from "/" without
// the kernel following links for us, every folder on the way must be one that nobody but us and root can
// change, or a sticky one (as /tmp) whose next component is ours or root's, which nobody else may then move
// or replace. Otherwise someone else could later put a folder of theirs in the place of ours. The runtime
// and temporary roots are the system's, wherever it placed them, and are not judged (TempFolder.h does).
//
// What is then written goes through the folder's descriptor (see below), so what was refused at start-up
// is never written later through a path that a link has redirected since.
// What refused a folder, for a message that says what to do about it.
enum class FolderFault {
    none,
    owner,        // the folder, a link to it or a folder on the way to it is another user's
    openToOthers, // the folder, or a folder on the way to it, can be written into by others
    other,        // missing, not a folder, cannot be made or opened
};

struct OwnFolder {
    FileDescriptor descriptor;
    QString path;
    bool missing = false; // nothing there (and not to be made)
    QString error;        // why it was refused, when it is there or could not be made
    FolderFault fault = FolderFault::none;

    [[nodiscard]] bool isOpen() const { return descriptor.isOpen(); }
    // For a message to the user: "<folder> is not a folder of ours".
    [[nodiscard]] QString refusal() const;
    // Why it was refused, as a sentence's part of its own: "it is <error>", or the error where it names the
    // folder at fault ("its data folder ... is ...").
    [[nodiscard]] QString reason() const;
};

// A folder that was refused, for telling the user: which, why (OwnFolder::reason) and what failed.
struct FolderRefusal {
    QString folder;
    QString reason;
    FolderFault fault = FolderFault::other;
};

enum class FolderAccess {
    open,   // must be there
    create, // made (0700) with whatever is missing above it below the data root
};

[[nodiscard]] OwnFolder openOwnFolder(const QString &path, FolderAccess access = FolderAccess::open);
enum class FolderLinks {
    followOurs, // by the link policy above
    refuse,     // for what the application made itself and finds again (a meeting's folder): never a link
};

// A folder `name` (a plain name) inside `parent`, judged as above.
[[nodiscard]] OwnFolder openOwnSubfolder(const OwnFolder &parent, const QString &name, FolderAccess access,
                                         FolderLinks links = FolderLinks::followOurs);

// The data root openOwnFolder walks `path` from: the XDG data, configuration, cache or runtime folder, or the
// temporary folder, that holds it; else its parent.
[[nodiscard]] QString dataRootOf(const QString &path);

// A name inside an open folder as a path that reaches it through the folder's descriptor
// ("/proc/self/fd/<fd>/<name>"), for calls that take only a path (QSaveFile, QFile::copy, QLockFile): the
// kernel follows the descriptor, never what the folder's path names by then.
[[nodiscard]] QString pathThrough(const OwnFolder &folder, const QString &name = {});

// Where the folder held by `folder` is now, for telling the user: its path while that still leads to it (a
// link of the user's on the way included), else the path the kernel keeps for the descriptor (the folder was
// moved, or its path now leads to another folder). Its path when neither can be read.
[[nodiscard]] QString currentPathOf(const OwnFolder &folder);

// Writes `bytes` as `name` in `folder` whole or not at all: into a new file of ours (0600, made with
// O_EXCL and without following a link), synced, then renamed over `name` inside the folder. The error when
// it failed; nothing is left behind then.
[[nodiscard]] std::optional<QString> writeOwnFileAtomically(const OwnFolder &folder, const QString &name,
                                                            const QByteArray &bytes);

// Renames `from` to `to`, both plain names inside `folder`; the error when it failed.
[[nodiscard]] std::optional<QString> renameInside(const OwnFolder &folder, const QString &from, const QString &to);

// Removes the file `name`, a plain name inside `folder`, never what a path to it names by now; the error
// when it failed (a file already gone is none).
[[nodiscard]] std::optional<QString> removeInside(const OwnFolder &folder, const QString &name);

// Whether `name` is a single path component (no "/", not "." or "..").
[[nodiscard]] bool isPlainName(const QString &name);
