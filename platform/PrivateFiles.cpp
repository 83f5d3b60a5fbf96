#include "platform/PrivateFiles.h"

#include "platform/OwnFolder.h"

#include <QFileDevice>

#include <sys/stat.h>

#include <utility>

bool makePrivateFolder(const QString &path)
{
    return openOwnFolder(path, FolderAccess::create).isOpen();
}

bool claimOwnFolder(const QString &path, QString *why)
{
    const OwnFolder folder = openOwnFolder(path, FolderAccess::create);
    if (!folder.isOpen() && why)
        *why = folder.error;
    return folder.isOpen();
}

bool restrictToOwner(QFileDevice &file)
{
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

mode_t keepNewFilesPrivate()
{
    return ::umask(077);
}

QFileDevice::Permissions permissionsUnder(mode_t umask, bool folder)
{
    const mode_t mode = (folder ? 0777 : 0666) & ~umask;
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IXUSR, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup},
        {S_IXGRP, QFileDevice::ExeGroup},
        {S_IROTH, QFileDevice::ReadOther},
        {S_IWOTH, QFileDevice::WriteOther},
        {S_IXOTH, QFileDevice::ExeOther},
    };
    for (const auto &[bit, permission] : bits) {
        if (mode & bit)
            permissions |= permission;
    }
    return permissions;
}
