#include "platform/OwnFolder.h"

#include "platform/ToolkitCaches.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinksOnTheWay = 40;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writableByOthers(const struct stat &status)
{
    return (status.st_mode & S_IWOTH) || ((status.st_mode & S_IWGRP) && status.st_gid != ::getegid());
}

bool oursOrRoots(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

// Whether someone but us and root can change what a folder holds: its owner, who may change its mode too,
// or others through its mode.
bool changeableByAnotherUser(const struct stat &status)
{
    return !oursOrRoots(status.st_uid) || writableByOthers(status);
}

// Why a folder (as fstat saw it) is not ours; nothing when it is.
std::optional<QString> notOurs(const struct stat &status)
{
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("owned by user %1, not by you (%2)").arg(status.st_uid).arg(::geteuid());
    return std::nullopt;
}

FolderFault faultOfNotOurs(const struct stat &status)
{
    return S_ISDIR(status.st_mode) ? FolderFault::owner : FolderFault::other;
}

bool isInside(const QString &path, const QString &root)
{
    return !root.isEmpty() && (path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/'));
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

OwnFolder refused(OwnFolder folder, FolderFault fault, const QString &error, bool missing = false)
{
    folder.descriptor.reset();
    folder.fault = fault;
    folder.error = error;
    folder.missing = missing;
    return folder;
}

// One folder on the way walkSafeWay takes.
struct WayStep {
    FileDescriptor descriptor;
    struct stat status {};
    QString path;
};

// Opens the folder `path` (absolute) names, walked from "/" one component at a time, each opened relative
// to the folder above it without following a link, and the text of each link met walked in its place, as
// the kernel would resolve it. A folder on the way that someone but us and root can change refuses the
// walk: they could put another folder or link in the place of what comes next, later, when we write by
// path. A sticky folder (as /tmp) is the exception when what comes next in it is ours or root's: nobody
// else may move or replace that. Missing folders are made (0700) when `access` says so. `throughLink` says
// whether a link was taken.
OwnFolder walkSafeWay(const QString &path, FolderAccess access, bool *throughLink)
{
    OwnFolder result;
    result.path = path;
    *throughLink = false;
    std::vector<WayStep> way;
    WayStep top;
    top.path = QStringLiteral("/");
    top.descriptor.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.descriptor.isOpen() || ::fstat(top.descriptor.get(), &top.status) != 0)
        return refused(std::move(result), FolderFault::other, systemError(errno));
    way.push_back(std::move(top));
    QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == u".")
            continue;
        if (name == u"..") {
            if (way.size() > 1)
                way.pop_back();
            continue;
        }
        const WayStep &here = way.back();
        const QString entryPath = joined(here.path, name);
        const bool shared = changeableByAnotherUser(here.status);
        if (shared && !(here.status.st_mode & S_ISVTX)) {
            if (!oursOrRoots(here.status.st_uid))
                return refused(std::move(result), FolderFault::owner,
                               QStringLiteral("reached through %1, which user %2 owns").arg(here.path).arg(here.status.st_uid));
            return refused(std::move(result), FolderFault::openToOthers,
                           QStringLiteral("reached through %1, which others can write into").arg(here.path));
        }
        const QByteArray native = QFile::encodeName(name);
        struct stat entry {};
        if (::fstatat(here.descriptor.get(), native.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            // Nothing is made past a link: where it leads is the link's maker's to make.
            if (error != ENOENT || access != FolderAccess::create || *throughLink) {
                const QString what = error == ENOENT ? QStringLiteral("missing") : systemError(error);
                return refused(std::move(result), FolderFault::other,
                               pending.isEmpty() && !*throughLink
                                   ? what
                                   : QStringLiteral("reached through %1, which is %2").arg(entryPath, what),
                               error == ENOENT);
            }
            if (::mkdirat(here.descriptor.get(), native.constData(), 0700) != 0 && errno != EEXIST)
                return refused(std::move(result), FolderFault::other,
                               QStringLiteral("reached through %1, which cannot be made: %2").arg(entryPath, systemError(errno)));
            if (::fstatat(here.descriptor.get(), native.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                return refused(std::move(result), FolderFault::other, systemError(errno));
        }
        // In a sticky folder others can write into, only what is ours (or root's) stays where it is.
        const auto foreignInShared = [&](uid_t owner) {
            return refused(std::move(result), FolderFault::owner,
                           QStringLiteral("reached through %1, which user %2 owns in %3, a folder others can write into")
                               .arg(entryPath)
                               .arg(owner)
                               .arg(here.path));
        };
        if (shared && !oursOrRoots(entry.st_uid))
            return foreignInShared(entry.st_uid);
        if (S_ISLNK(entry.st_mode)) {
            if (!oursOrRoots(entry.st_uid))
                return refused(std::move(result), FolderFault::owner,
                               QStringLiteral("reached through %1, a link made by user %2").arg(entryPath).arg(entry.st_uid));
            if (++links > kMostLinksOnTheWay)
                return refused(std::move(result), FolderFault::other,
                               QStringLiteral("reached through too many links (%1)").arg(entryPath));
            QByteArray text(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(here.descriptor.get(), native.constData(), text.data(), size_t(text.size()));
            if (length < 0 || length >= text.size())
                return refused(std::move(result), FolderFault::other,
                               QStringLiteral("reached through %1, a link that cannot be read").arg(entryPath));
            text.truncate(length);
            const QString target = QFile::decodeName(text);
            pending = target.split(u'/', Qt::SkipEmptyParts) + pending;
            if (target.startsWith(u'/'))
                way.resize(1);
            *throughLink = true;
            continue;
        }
        WayStep next;
        next.path = entryPath;
        next.descriptor.reset(::openat(here.descriptor.get(), native.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.descriptor.isOpen()) {
            const int error = errno;
            return refused(std::move(result), FolderFault::other,
                           error == ENOTDIR ? QStringLiteral("reached through %1, which is not a folder").arg(entryPath)
                                            : QStringLiteral("reached through %1, which is %2").arg(entryPath, systemError(error)),
                           error == ENOENT);
        }
        if (::fstat(next.descriptor.get(), &next.status) != 0)
            return refused(std::move(result), FolderFault::other, systemError(errno));
        // What was opened, not what was seen a moment before, decides.
        if (shared && !oursOrRoots(next.status.st_uid))
            return foreignInShared(next.status.st_uid);
        way.push_back(std::move(next));
    }
    result.descriptor = std::move(way.back().descriptor);
    return result;
}

// The folder a link inside `parent` (a descriptor) leads to, reached by the safe way. Nothing is made.
OwnFolder followLink(int parent, const QByteArray &name, const QString &linkPath, bool *throughLink)
{
    OwnFolder folder;
    folder.path = linkPath;
    QByteArray text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(parent, name.constData(), text.data(), size_t(text.size()));
    // Where the folder that holds the link is now, for a relative link's text.
    QByteArray parentPath(PATH_MAX, '\0');
    const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(parent);
    const ssize_t parentLength = ::readlink(self.constData(), parentPath.data(), size_t(parentPath.size()));
    if (length < 0 || length >= text.size() || parentLength < 0 || parentLength >= parentPath.size())
        return refused(std::move(folder), FolderFault::other, QStringLiteral("a link that cannot be read"));
    text.truncate(length);
    parentPath.truncate(parentLength);
    const QString target = QFile::decodeName(text);
    OwnFolder walked = walkSafeWay(target.startsWith(u'/') ? target : joined(QFile::decodeName(parentPath), target),
                                   FolderAccess::open, throughLink);
    *throughLink = true;
    if (!walked.isOpen())
        return refused(std::move(folder), walked.fault,
                       walked.missing ? QStringLiteral("a link to nothing")
                                      : QStringLiteral("a link to a folder %1").arg(walked.error));
    folder.descriptor = std::move(walked.descriptor);
    return folder;
}

// Opens `name` in `parent` as a folder of ours, by the policy in the header. `last` narrows what is ours.
OwnFolder openComponent(int parent, const QString &parentPath, const QString &name, FolderAccess access, bool last,
                        FolderLinks links = FolderLinks::followOurs)
{
    OwnFolder folder;
    folder.path = joined(parentPath, name);
    const QByteArray native = QFile::encodeName(name);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool made = false;
    FileDescriptor descriptor(::openat(parent, native.constData(), flags));
    if (!descriptor.isOpen() && errno == ENOENT && access == FolderAccess::create) {
        if (::mkdirat(parent, native.constData(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return refused(std::move(folder), FolderFault::other,
                           QStringLiteral("cannot be made: %1").arg(systemError(errno)));
        descriptor.reset(::openat(parent, native.constData(), flags));
    }
    bool throughLink = false;
    if (!descriptor.isOpen()) {
        const int error = errno;
        struct stat entry {};
        if ((error == ELOOP || error == ENOTDIR)
            && ::fstatat(parent, native.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
            if (links == FolderLinks::refuse)
                return refused(std::move(folder), FolderFault::other, QStringLiteral("a link"));
            // Only a link we made ourselves: in a shared folder such as /tmp anyone may plant one.
            if (entry.st_uid != ::geteuid())
                return refused(std::move(folder), FolderFault::owner,
                               QStringLiteral("a link made by user %1").arg(entry.st_uid));
            OwnFolder target = followLink(parent, native, folder.path, &throughLink);
            if (!target.isOpen())
                return refused(std::move(folder), target.fault, target.error);
            descriptor = std::move(target.descriptor);
        } else {
            return refused(std::move(folder), FolderFault::other,
                           error == ENOTDIR ? QStringLiteral("not a folder") : systemError(error), error == ENOENT);
        }
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0)
        return refused(std::move(folder), FolderFault::other, systemError(errno));
    if (const std::optional<QString> why = notOurs(status))
        return refused(std::move(folder), faultOfNotOurs(status),
                       throughLink ? QStringLiteral("a link to a folder %1").arg(*why) : *why);
    if (throughLink) {
        if (writableByOthers(status))
            return refused(std::move(folder), FolderFault::openToOthers,
                           QStringLiteral("a link to a folder writable by others"));
    } else if ((made || last || writableByOthers(status)) && (status.st_mode & 0777) != 0700) {
        // Ours, and for us alone: what we made, the folder the data goes in, and any of ours others could
        // write into.
        if (::fchmod(descriptor.get(), 0700) != 0)
            return refused(std::move(folder), FolderFault::other,
                           QStringLiteral("cannot be made private: %1").arg(systemError(errno)));
    }
    folder.descriptor = std::move(descriptor);
    return folder;
}

enum class RootKind {
    users,  // ~/.local/share, ~/.config, ~/.cache: the user's data, judged as every folder below
    system, // the runtime and temporary folders, or a path's parent: placed by the system, not judged here
};

struct DataRoot {
    QString path;
    RootKind kind = RootKind::system;
};

DataRoot findDataRoot(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    DataRoot best;
    const std::pair<QString, RootKind> candidates[] = {
        {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), RootKind::users},
        {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), RootKind::users},
        // The user's own, also while the libraries' caches are kept elsewhere (ToolkitCaches.h).
        {movedUsersCacheRoot().value_or(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)),
         RootKind::users},
        // Checked on its own before anything is kept in it (usableRuntimeFolder); the folders above it are the
        // system's, wherever a session placed it.
        {qEnvironmentVariable("XDG_RUNTIME_DIR"), RootKind::system},
        {QDir::tempPath(), RootKind::system},
    };
    for (const auto &[candidate, kind] : candidates) {
        if (candidate.isEmpty())
            continue;
        const QString root = QDir::cleanPath(candidate);
        if (isInside(clean, root) && root.size() > best.path.size())
            best = {root, kind};
    }
    if (best.path.isEmpty())
        best.path = QFileInfo(clean).path();
    return best;
}

// One of the user's own roots: a folder of ours like any below it, reached by the safe way. Made (0700,
// with whatever is missing above it) when `access` says so. Narrowed when others can write into it, unless
// a link leads to it: then it is refused, as any link into such a folder is.
OwnFolder openUsersRoot(const QString &root, FolderAccess access)
{
    bool throughLink = false;
    OwnFolder folder = walkSafeWay(root, access, &throughLink);
    folder.path = root;
    if (!folder.isOpen())
        return folder;
    struct stat status {};
    if (::fstat(folder.descriptor.get(), &status) != 0)
        return refused(std::move(folder), FolderFault::other, systemError(errno));
    if (const std::optional<QString> why = notOurs(status))
        return refused(std::move(folder), faultOfNotOurs(status),
                       throughLink ? QStringLiteral("a link to a folder %1").arg(*why) : *why);
    if (writableByOthers(status)) {
        if (throughLink)
            return refused(std::move(folder), FolderFault::openToOthers,
                           QStringLiteral("a link to a folder writable by others"));
        if (::fchmod(folder.descriptor.get(), 0700) != 0)
            return refused(std::move(folder), FolderFault::other,
                           QStringLiteral("cannot be made private: %1").arg(systemError(errno)));
    }
    return folder;
}

// The runtime or temporary folder, or a path's parent: opened as the system placed it. Made (0700) when
// missing, as the XDG base directory rules ask.
OwnFolder openSystemRoot(const QString &root, FolderAccess access)
{
    OwnFolder folder;
    folder.path = root;
    if (access == FolderAccess::create && !QFileInfo::exists(root)) {
        if (!QDir().mkpath(root))
            return refused(std::move(folder), FolderFault::other, QStringLiteral("cannot be made"));
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    folder.descriptor.reset(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return refused(std::move(folder), FolderFault::other, systemError(errno), errno == ENOENT);
    return folder;
}

} // namespace

QString OwnFolder::refusal() const
{
    return QStringLiteral("%1 is not a folder of ours").arg(path);
}

QString OwnFolder::reason() const
{
    return error.startsWith(u"its ") ? error : QStringLiteral("it is ") + error;
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
}

QString dataRootOf(const QString &path)
{
    return findDataRoot(path).path;
}

OwnFolder openOwnFolder(const QString &path, FolderAccess access)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const DataRoot root = findDataRoot(clean);
    OwnFolder folder;
    folder.path = clean;
    OwnFolder current = root.kind == RootKind::users ? openUsersRoot(root.path, access) : openSystemRoot(root.path, access);
    if (!current.isOpen()) {
        folder.missing = current.missing;
        folder.fault = current.fault;
        folder.error = clean == root.path ? current.error
                                          : QStringLiteral("its data folder %1 is %2").arg(root.path, current.error);
        return folder;
    }
    const QStringList components = clean.mid(root.path.size()).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        OwnFolder next = openComponent(current.descriptor.get(), current.path, components.at(i), access,
                                       i == components.size() - 1);
        if (!next.isOpen()) {
            folder.missing = next.missing;
            folder.fault = next.fault;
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
        folder.fault = parent.fault;
        folder.error = QStringLiteral("its folder %1 is %2").arg(parent.path, parent.error);
        return folder;
    }
    if (!isPlainName(name)) {
        OwnFolder folder;
        folder.path = parent.path;
        folder.fault = FolderFault::other;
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

std::optional<QString> removeInside(const OwnFolder &folder, const QString &name)
{
    if (!folder.isOpen())
        return QStringLiteral("its folder %1 is %2").arg(folder.path, folder.error);
    if (!isPlainName(name))
        return QStringLiteral("not a plain file name");
    if (::unlinkat(folder.descriptor.get(), QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT)
        return systemError(errno);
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
