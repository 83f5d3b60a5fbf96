#include "platform/BoundedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notOursBecause(uid_t owner)
{
    return QStringLiteral("owned by user %1, not by us (%2)").arg(owner).arg(::geteuid());
}

// Reads what `fd` (of `status`) holds, up to `maxBytes`, into `result`.
void readInto(int fd, const struct stat &status, qint64 maxBytes, BoundedFileRead &result)
{
    if (status.st_size > maxBytes) {
        result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return;
    }
    // One byte more than the file holds is asked for, so that a file that grew since fstat is noticed (and
    // read on, up to one byte past the limit). The buffer follows the file's size, not the limit's.
    const qsizetype limit = qsizetype(maxBytes + 1);
    QByteArray bytes(qsizetype(std::min<qint64>(status.st_size + 1, limit)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = systemError(errno);
            return;
        }
        if (got == 0)
            break;
        filled += got;
        if (filled == bytes.size() && bytes.size() < limit)
            bytes.resize(std::min(bytes.size() * 2, limit));
    }
    if (filled > maxBytes) {
        result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return;
    }
    bytes.truncate(filled);
    result.bytes = std::move(bytes);
}

// What a name that could not be opened without following a link stands for.
QString linkOr(int dirFd, const QByteArray &name, const QString &otherwise)
{
    struct stat status {};
    if (::fstatat(dirFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        return QStringLiteral("a link");
    return otherwise;
}

} // namespace

BoundedFileRead readBoundedRegularFile(const QString &path, qint64 maxBytes)
{
    BoundedFileRead result;
    // Non-blocking, so that opening a FIFO returns at once; what was opened is then checked, not the path
    // (the path may change between a check and the open).
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        result.missing = errno == ENOENT || errno == ENOTDIR;
        result.error = systemError(errno);
        return result;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        result.error = systemError(errno);
        return result;
    }
    result.ownerId = status.st_uid;
    result.mode = status.st_mode & 07777;
    if (!S_ISREG(status.st_mode)) {
        result.error = QStringLiteral("not a regular file");
        return result;
    }
    readInto(file.get(), status, maxBytes, result);
    return result;
}

std::optional<QString> writableByOthersBecause(const QString &path, const BoundedFileRead &read)
{
    if (read.ownerId != ::geteuid() && read.ownerId != 0)
        return QStringLiteral("owned by user %1, not by us (%2) or root").arg(read.ownerId).arg(::geteuid());
    if (read.mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by group or others");
    const QString folder = QFileInfo(path).absolutePath();
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return QStringLiteral("its folder %1 cannot be examined").arg(folder);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX))
        return QStringLiteral("its folder %1 is writable by group or others").arg(folder);
    return std::nullopt;
}

OwnFile openOwnFile(const OwnFolder &folder, const QString &name, OwnFileAccess access)
{
    OwnFile file;
    if (!folder.isOpen()) {
        file.missing = folder.missing;
        file.error = QStringLiteral("its folder is %1").arg(folder.error);
        return file;
    }
    if (!isPlainName(name)) {
        file.error = QStringLiteral("not a plain file name");
        return file;
    }
    const QByteArray native = QFile::encodeName(name);
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= access == OwnFileAccess::read ? O_RDONLY : O_RDWR;
    if (access == OwnFileAccess::create)
        flags |= O_CREAT;
    FileDescriptor descriptor(::openat(folder.descriptor.get(), native.constData(), flags, 0600));
    if (!descriptor.isOpen()) {
        const int error = errno;
        file.missing = error == ENOENT;
        file.error = error == ELOOP ? linkOr(folder.descriptor.get(), native, systemError(error)) : systemError(error);
        return file;
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        file.error = systemError(errno);
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.error = QStringLiteral("not a regular file");
        return file;
    }
    if (status.st_uid != ::geteuid()) {
        file.error = notOursBecause(status.st_uid);
        return file;
    }
    // A regular file ignores O_NONBLOCK; cleared all the same for whoever reads it from here on.
    ::fcntl(descriptor.get(), F_SETFL, ::fcntl(descriptor.get(), F_GETFL) & ~O_NONBLOCK);
    file.size = status.st_size;
    file.allocatedBytes = qint64(status.st_blocks) * 512;
    file.mode = status.st_mode & 07777;
    file.modifiedMsecs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
    file.descriptor = std::move(descriptor);
    return file;
}

OwnFile openOwnFile(const QString &path, OwnFileAccess access)
{
    const QFileInfo info(path);
    return openOwnFile(openOwnFolder(info.absolutePath()), info.fileName(), access);
}

bool entryExists(const OwnFolder &folder, const QString &name)
{
    struct stat status {};
    return folder.isOpen()
           && ::fstatat(folder.descriptor.get(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<QString> refusalOfOwnEntry(const OwnFolder &folder, const QString &name)
{
    if (!folder.isOpen())
        return QStringLiteral("its folder is %1").arg(folder.error);
    struct stat status {};
    if (::fstatat(folder.descriptor.get(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(systemError(errno));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("a link");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    if (status.st_uid != ::geteuid())
        return notOursBecause(status.st_uid);
    return std::nullopt;
}

BoundedFileRead readOwnFile(const OwnFile &file, qint64 maxBytes)
{
    BoundedFileRead result;
    if (!file.isOpen()) {
        result.missing = file.missing;
        result.error = file.error;
        return result;
    }
    struct stat status {};
    if (::fstat(file.descriptor.get(), &status) != 0) {
        result.error = systemError(errno);
        return result;
    }
    result.ownerId = status.st_uid;
    result.mode = file.mode;
    readInto(file.descriptor.get(), status, maxBytes, result);
    return result;
}

BoundedFileRead readOwnSmallFile(const QString &path, qint64 maxBytes)
{
    return readOwnFile(openOwnFile(path, OwnFileAccess::read), maxBytes);
}

BoundedFileRead readOwnSmallFile(const OwnFolder &folder, const QString &name, qint64 maxBytes)
{
    return readOwnFile(openOwnFile(folder, name, OwnFileAccess::read), maxBytes);
}
