#pragma once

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

// The same test without reading, for files another reader opens: why what stands at `path` would be refused,
// or nothing when it is a regular file within `maxBytes` or when nothing is there.
[[nodiscard]] std::optional<QString> refusalOfBoundedRegularFile(const QString &path, qint64 maxBytes);
