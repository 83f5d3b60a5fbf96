#include "SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kFiller = u".filler"_s;

} // namespace

SmallDisk::SmallDisk(QString mountPoint, qint64 bytes)
    : m_mountPoint(std::move(mountPoint))
{
    if (::geteuid() != 0) {
        m_failure = u"mounting a small tmpfs needs root"_s;
        return;
    }
    if (!QDir().mkpath(m_mountPoint)) {
        m_failure = u"cannot create the mount point "_s + m_mountPoint;
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(m_mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0)
        m_failure = u"cannot mount a tmpfs: "_s + QString::fromLocal8Bit(std::strerror(errno));
}

SmallDisk::~SmallDisk()
{
    if (m_failure)
        return;
    // Lazily: a file a failed test left open must not keep the mount behind.
    ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
}

bool SmallDisk::fill(qint64 keepBytes)
{
    QFile filler(QDir(m_mountPoint).filePath(kFiller));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, '\0');
    while (bytesAvailable() > keepBytes) {
        const qint64 step = std::min<qint64>(block.size(), bytesAvailable() - keepBytes);
        if (filler.write(block.constData(), step) <= 0)
            break;
    }
    return true;
}

void SmallDisk::release()
{
    QFile::remove(QDir(m_mountPoint).filePath(kFiller));
}

qint64 SmallDisk::bytesAvailable() const
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(m_mountPoint).constData(), &info) != 0)
        return 0;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}
