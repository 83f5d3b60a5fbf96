#include "platform/PrivateFiles.h"

#include "platform/OwnFolder.h"

#include <QFileDevice>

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
