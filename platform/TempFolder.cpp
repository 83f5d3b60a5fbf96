#include "platform/TempFolder.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isOwnPrivateFolder(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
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
        QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1-XXXXXX").arg(::getuid())));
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

QString privateTempFolder()
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    const QString path = !runtimeDir.isEmpty()
        ? QDir::cleanPath(QString::fromLocal8Bit(runtimeDir) + u"/quorvel")
        : QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1").arg(::getuid()));
    QString why;
    if (claimOwnFolder(path, &why))
        return path;
    static RunFolder runFolder;
    return runFolder.get(path, why);
}
