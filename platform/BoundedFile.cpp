#include "platform/BoundedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

BoundedFileRead readBoundedRegularFile(const QString &path, qint64 maxBytes)
{
    BoundedFileRead result;
    // Non-blocking, so that opening a FIFO returns at once; what was opened is then checked, not the path
    // (the path may change between a check and the open).
    FileDescriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        result.missing = errno == ENOENT || errno == ENOTDIR;
        result.error = systemError(errno);
        return result;
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        result.error = systemError(errno);
        return result;
    }
    result.ownerId = status.st_uid;
    result.mode = status.st_mode & 07777;
    if (!S_ISREG(status.st_mode)) {
        result.error = QStringLiteral("not a regular file");
        return result;
    }
    if (status.st_size > maxBytes) {
        result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return result;
    }
    // One byte more than the file holds is asked for, so that a file that grew since fstat is noticed (and
    // read on, up to one byte past the limit). The buffer follows the file's size, not the limit's.
    const qsizetype limit = qsizetype(maxBytes + 1);
    QByteArray bytes(qsizetype(std::min<qint64>(status.st_size + 1, limit)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = systemError(errno);
            return result;
        }
        if (got == 0)
            break;
        filled += got;
        if (filled == bytes.size() && bytes.size() < limit)
            bytes.resize(std::min(bytes.size() * 2, limit));
    }
    if (filled > maxBytes) {
        result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return result;
    }
    bytes.truncate(filled);
    result.bytes = std::move(bytes);
    return result;
}

std::optional<QString> refusalOfBoundedRegularFile(const QString &path, qint64 maxBytes)
{
    FileDescriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        return systemError(errno);
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        return systemError(errno);
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    if (status.st_size > maxBytes)
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);
    return std::nullopt;
}
