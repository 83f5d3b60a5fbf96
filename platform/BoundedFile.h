#pragma once

#include "platform/FileDescriptor.h"
#include "platform/OwnFolder.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a small file the application reads at start-up (".env", the stored session) may be: a regular file
// of at most `maxBytes`. Anything else is refused without reading: a FIFO would block start-up until
// someone writes to it, a device such as /dev/zero would never end, a huge file would fill the memory.
struct BoundedFileRead {
    std::optional<QByteArray> bytes;
    bool missing = false; // nothing at the path: the ordinary "not there", not worth a warning
    QString error;        // why it was refused, when it exists
    // Of the file that was opened (not of whatever the path names later), when it could be opened.
    uint ownerId = 0;
    uint mode = 0; // permission bits
};

inline constexpr qint64 kSmallFileMaxBytes = 1024 * 1024;

[[nodiscard]] BoundedFileRead readBoundedRegularFile(const QString &path, qint64 maxBytes);

// Why a file read as above is not to be trusted, when someone else could have written it: it is neither
// ours nor root's, it is writable by group or others, or its folder lets someone else put another file in
// its place (a sticky folder such as /tmp lets each user replace only their own). Nothing when nobody else
// could have written it. For files that decide where the user's data goes, or what the application does.
[[nodiscard]] std::optional<QString> writableByOthersBecause(const QString &path, const BoundedFileRead &read);

// What the application finds in its own data, cache and temporary folders (an unfinished meeting, a partial
// download, the Workbench's store, the settings) may have been put there by someone else or by accident: a
// FIFO blocks whoever opens or reads it, a link leads the writes to another file. Such files are opened
// only through these. The folder must be a folder of ours (see OwnFolder.h); the file is opened relative to that descriptor, without following a link and without blocking, and must be a
// regular file of ours. The checks are made on what was opened, never on the path before an open.
enum class OwnFileAccess {
    read,
    readWrite,
    // Read and write, made (0600) when missing.
    create,
};

struct OwnFile {
    FileDescriptor descriptor;
    bool missing = false;
    QString error;
    qint64 size = 0;
    qint64 allocatedBytes = 0; // what the disk holds of it: far below its size for a sparse file
    uint mode = 0;             // permission bits
    qint64 modifiedMsecs = 0;  // last written, in milliseconds since 1970 (UTC)

    [[nodiscard]] bool isOpen() const { return descriptor.isOpen(); }
};

// `name` is a plain name inside `folder`.
[[nodiscard]] OwnFile openOwnFile(const OwnFolder &folder, const QString &name, OwnFileAccess access);
// The folder that holds `path` is opened by openOwnFolder first: a link on the way to it is followed only as
// the link policy there allows (the models moved to a larger disk of the user's own, say). The file is never
// followed.
[[nodiscard]] OwnFile openOwnFile(const QString &path, OwnFileAccess access);

// Whether something stands at `name` in `folder` (a link or a FIFO included), without opening it.
[[nodiscard]] bool entryExists(const OwnFolder &folder, const QString &name);

// Why what stands at `name` in `folder` could not be opened as a file of ours, without opening it: nothing
// when it is a regular file of ours or when nothing is there.
[[nodiscard]] std::optional<QString> refusalOfOwnEntry(const OwnFolder &folder, const QString &name);

// A file opened as above, read whole from its start, up to `maxBytes`.
[[nodiscard]] BoundedFileRead readOwnFile(const OwnFile &file, qint64 maxBytes);
// A small file of ours (an index, a note) read whole, as readBoundedRegularFile reads.
[[nodiscard]] BoundedFileRead readOwnSmallFile(const QString &path, qint64 maxBytes = kSmallFileMaxBytes);
[[nodiscard]] BoundedFileRead readOwnSmallFile(const OwnFolder &folder, const QString &name,
                                               qint64 maxBytes = kSmallFileMaxBytes);
