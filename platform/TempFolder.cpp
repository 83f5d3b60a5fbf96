#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

QString privateTempFolder()
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    const QString path = !runtimeDir.isEmpty()
        ? QDir::cleanPath(QString::fromLocal8Bit(runtimeDir) + u"/quorvel")
        : QStringLiteral("/tmp/quorvel-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(path);

    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return {};
    return path;
}
