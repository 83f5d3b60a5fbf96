#include "platform/TempFolder.h"

#include "platform/PrivateFiles.h"

#include <QDir>

#include <unistd.h>

QString privateTempFolder()
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    const QString path = !runtimeDir.isEmpty()
        ? QDir::cleanPath(QString::fromLocal8Bit(runtimeDir) + u"/quorvel")
        : QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1").arg(::getuid()));
    return claimOwnFolder(path) ? path : QString();
}
