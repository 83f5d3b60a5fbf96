#include "platform/OwnFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUuid>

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

bool writableByOthers(const struct stat &status)
{
    return (status.st_mode & S_IWOTH) || ((status.st_mode & S_IWGRP) && status.st_gid != ::getegid());
}

// Why a folder (as fstat saw it) is not ours; nothing when it is.
std::optional<QString> notOurs(const struct stat &status)
{
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("owned by user %1, not by us (%2)").arg(status.st_uid).arg(::geteuid());
    return std::nullopt;
}

bool isInside(const QString &path, const QString &root)
{
    return !root.isEmpty() && (path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/'));
}

// Opens `name` in `parent` as a folder of ours, by the policy in the header. `last` narrows what is ours.
OwnFolder openComponent(int parent, const QString &parentPath, const QString &name, FolderAccess access, bool last,
                        FolderLinks links = FolderLinks::followOurs)
{
    OwnFolder folder;
    folder.path = parentPath.endsWith(u'/') ? QString(parentPath + name) : QString(parentPath + u'/' + name);
    const QByteArray native = QFile::encodeName(name);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool made = false;
    FileDescriptor descriptor(::openat(parent, native.constData(), flags));
    if (!descriptor.isOpen() && errno == ENOENT && access == FolderAccess::create) {
        if (::mkdirat(parent, native.constData(), 0700) == 0)
            made = true;
        else if (errno != EEXIST) {
            folder.error = QStringLiteral("cannot be made: %1").arg(systemError(errno));
            return folder;
        }
        descriptor.reset(::openat(parent, native.constData(), flags));
    }
    bool throughLink = false;
    if (!descriptor.isOpen()) {
        const int error = errno;
        struct stat entry {};
        if ((error == ELOOP || error == ENOTDIR)
            && ::fstatat(parent, native.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
            if (links == FolderLinks::refuse) {
                folder.error = QStringLiteral("a link");
                return folder;
            }
            // Only a link we made ourselves: in a shared folder such as /tmp anyone may plant one.
            if (entry.st_uid != ::geteuid()) {
                folder.error = QStringLiteral("a link made by user %1").arg(entry.st_uid);
                return folder;
            }
            descriptor.reset(::openat(parent, native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!descriptor.isOpen()) {
                folder.error = QStringLiteral("a link to %1").arg(errno == ENOENT ? QStringLiteral("nothing")
                                                                                : systemError(errno));
                return folder;
            }
            throughLink = true;
        } else {
            folder.missing = error == ENOENT;
            folder.error = error == ENOTDIR ? QStringLiteral("not a folder") : systemError(error);
            return folder;
        }
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        folder.error = systemError(errno);
        return folder;
    }
    if (const std::optional<QString> why = notOurs(status)) {
        folder.error = throughLink ? QStringLiteral("a link to a folder %1").arg(*why) : *why;
        return folder;
    }
    if (throughLink) {
        if (writableByOthers(status)) {
            folder.error = QStringLiteral("a link to a folder writable by others");
            return folder;
        }
    } else if ((made || last || writableByOthers(status)) && (status.st_mode & 0777) != 0700) {
        // Ours, and for us alone: what we made, the folder the data goes in, and any of ours others could
        // write into.
        if (::fchmod(descriptor.get(), 0700) != 0) {
            folder.error = QStringLiteral("cannot be made private: %1").arg(systemError(errno));
            return folder;
        }
    }
    folder.descriptor = std::move(descriptor);
    return folder;
}

} // namespace

QString OwnFolder::refusal() const
{
    return QStringLiteral("%1 is not a folder of ours").arg(path);
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
}

QString dataRootOf(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString best;
    const QString candidates[] = {
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
        // Checked on its own before anything is kept in it (usableRuntimeFolder); the folders above it are the
        // system's, wherever a session placed it.
        qEnvironmentVariable("XDG_RUNTIME_DIR"),
        QDir::tempPath(),
    };
    for (const QString &candidate : candidates) {
        const QString root = QDir::cleanPath(candidate);
        if (isInside(clean, root) && root.size() > best.size())
            best = root;
    }
    if (best.isEmpty())
        best = QFileInfo(clean).path();
    return best;
}

OwnFolder openOwnFolder(const QString &path, FolderAccess access)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString root = dataRootOf(clean);
    OwnFolder folder;
    folder.path = clean;
    // The root is where the environment keeps the user's data: a link to it is the environment's choice.
    // Made when missing, as the XDG base directory rules ask (0700).
    if (access == FolderAccess::create && !QFileInfo::exists(root)) {
        if (!QDir().mkpath(root)) {
            folder.error = QStringLiteral("cannot be made: %1 cannot be made").arg(root);
            return folder;
        }
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    OwnFolder current;
    current.path = root;
    current.descriptor.reset(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isOpen()) {
        folder.missing = errno == ENOENT;
        folder.error = QStringLiteral("its data folder %1 is %2").arg(root, systemError(errno));
        return folder;
    }
    const QStringList components = clean.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        OwnFolder next = openComponent(current.descriptor.get(), current.path, components.at(i), access,
                                       i == components.size() - 1);
        if (!next.isOpen()) {
            folder.missing = next.missing;
            folder.error = next.path == clean ? next.error : QStringLiteral("%1 is %2").arg(next.path, next.error);
            return folder;
        }
        current = std::move(next);
    }
    folder.descriptor = std::move(current.descriptor);
    return folder;
}

OwnFolder openOwnSubfolder(const OwnFolder &parent, const QString &name, FolderAccess access, FolderLinks links)
{
    if (!parent.isOpen()) {
        OwnFolder folder;
        folder.path = QDir(parent.path).filePath(name);
        folder.missing = parent.missing;
        folder.error = QStringLiteral("its folder %1 is %2").arg(parent.path, parent.error);
        return folder;
    }
    if (!isPlainName(name)) {
        OwnFolder folder;
        folder.path = parent.path;
        folder.error = QStringLiteral("\"%1\" is not a plain folder name").arg(name);
        return folder;
    }
    return openComponent(parent.descriptor.get(), parent.path, name, access, true, links);
}

QString pathThrough(const OwnFolder &folder, const QString &name)
{
    const QString base = QStringLiteral("/proc/self/fd/%1").arg(folder.descriptor.get());
    return name.isEmpty() ? base : base + u'/' + name;
}

QString currentPathOf(const OwnFolder &folder)
{
    struct stat held {};
    struct stat named {};
    if (!folder.isOpen() || ::fstat(folder.descriptor.get(), &held) != 0)
        return folder.path;
    if (::stat(QFile::encodeName(folder.path).constData(), &named) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino)
        return folder.path;
    const QString now = QFile::symLinkTarget(pathThrough(folder));
    return now.startsWith(u'/') ? now : folder.path;
}

std::optional<QString> writeOwnFileAtomically(const OwnFolder &folder, const QString &name, const QByteArray &bytes)
{
    if (!folder.isOpen())
        return QStringLiteral("its folder %1 is %2").arg(folder.path, folder.error);
    if (!isPlainName(name))
        return QStringLiteral("\"%1\" is not a plain file name").arg(name);
    const int dir = folder.descriptor.get();
    const QByteArray partial = QFile::encodeName(
        name + u'.' + QUuid::createUuid().toString(QUuid::Id128).left(12) + u".part");
    const FileDescriptor file(::openat(dir, partial.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen())
        return systemError(errno);
    const auto fail = [&](int error) {
        ::unlinkat(dir, partial.constData(), 0);
        return std::optional<QString>(systemError(error));
    };
    // The umask may have taken more than 0600 leaves; a new file of ours is for us alone.
    if (::fchmod(file.get(), 0600) != 0)
        return fail(errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += count;
    }
    if (::fsync(file.get()) != 0)
        return fail(errno);
    if (::renameat(dir, partial.constData(), dir, QFile::encodeName(name).constData()) != 0)
        return fail(errno);
    return std::nullopt;
}

std::optional<QString> renameInside(const OwnFolder &folder, const QString &from, const QString &to)
{
    if (!folder.isOpen())
        return QStringLiteral("its folder %1 is %2").arg(folder.path, folder.error);
    if (!isPlainName(from) || !isPlainName(to))
        return QStringLiteral("not a plain file name");
    if (::renameat(folder.descriptor.get(), QFile::encodeName(from).constData(), folder.descriptor.get(),
                   QFile::encodeName(to).constData())
        != 0)
        return systemError(errno);
    return std::nullopt;
}
