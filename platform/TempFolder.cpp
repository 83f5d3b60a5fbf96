#include "platform/TempFolder.h"

#include "platform/OwnFolder.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isOwnPrivateFolder(const QString &path)
{
    return openOwnFolder(path).isOpen();
}

// The folder this run made for itself because the usual one could not be used: one per process, so that
// every caller writes into the same one. Removed at exit when nothing was left in it.
class RunFolder
{
public:
    ~RunFolder()
    {
        if (!m_path.isEmpty())
            ::rmdir(QFile::encodeName(m_path).constData());
    }

    QString get(const QString &refused, const QString &why)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_path.isEmpty() && isOwnPrivateFolder(m_path))
            return m_path;
        QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1-XXXXXX").arg(::geteuid())));
        if (!::mkdtemp(pattern.data())) {
            qWarning("No private temporary folder: %s is %s, and no other can be made in %s", qUtf8Printable(refused),
                     qUtf8Printable(why), qUtf8Printable(QDir::tempPath()));
            return {};
        }
        m_path = QFile::decodeName(pattern);
        qWarning("Not using %s for temporary files: %s; using %s for this run", qUtf8Printable(refused), qUtf8Printable(why),
                 qUtf8Printable(m_path));
        return m_path;
    }

private:
    std::mutex m_mutex;
    QString m_path;
};

} // namespace

QString usableRuntimeFolder()
{
    const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (path.isEmpty())
        return {};
    // The system makes it for us alone; one made by someone else would let them move or replace what we
    // put there (the instance socket, the recordings). Not narrowed: it is not ours to change.
    const FileDescriptor folder(::open(QFile::encodeName(QDir::cleanPath(path)).constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    QString why;
    struct stat info {};
    if (!folder.isOpen())
        why = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("a link or not a folder")
                                                 : QString::fromLocal8Bit(std::strerror(errno));
    else if (::fstat(folder.get(), &info) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (info.st_uid != ::geteuid())
        why = QStringLiteral("owned by user %1, not by us (%2)").arg(info.st_uid).arg(::geteuid());
    else if ((info.st_mode & 077) != 0)
        why = QStringLiteral("open to others (mode %1)").arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    if (why.isEmpty())
        return QDir::cleanPath(path);
    static std::once_flag logged;
    std::call_once(logged, [&] {
        qWarning("Not using XDG_RUNTIME_DIR %s: %s", qUtf8Printable(path), qUtf8Printable(why));
    });
    return {};
}

QString privateTempFolder()
{
    const QString runtimeDir = usableRuntimeFolder();
    const QString path = !runtimeDir.isEmpty()
        ? QDir::cleanPath(runtimeDir + u"/quorvel")
        : QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1").arg(::geteuid()));
    QString why;
    if (claimOwnFolder(path, &why))
        return path;
    static RunFolder runFolder;
    return runFolder.get(path, why);
}
