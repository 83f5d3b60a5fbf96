#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing folders, innermost first; made outermost first.
    QStringList missing;
    for (QString folder = clean; !QFileInfo::exists(folder);) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    const QByteArray native = QFile::encodeName(clean);
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid == ::getuid() && (info.st_mode & 0777) != 0700)
        ::chmod(native.constData(), 0700);
    return true;
}

bool claimOwnFolder(const QString &path, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    const auto refuse = [why](QString reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("not a folder"));
    if (info.st_uid != ::getuid())
        return refuse(QStringLiteral("owned by user %1, not by us (%2)").arg(info.st_uid).arg(::getuid()));
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return refuse(QStringLiteral("cannot make it private: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

bool restrictToOwner(QFileDevice &file)
{
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
