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
};

inline constexpr qint64 kSmallFileMaxBytes = 1024 * 1024;

[[nodiscard]] BoundedFileRead readBoundedRegularFile(const QString &path, qint64 maxBytes);
