#include "platform/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The preferences hold the local history's dictated text: only their owner may read them. QSettings writes
// through a temporary file that takes the existing file's mode, so a file made private before the first
// write stays private; one left readable by an earlier version is narrowed.
void makePrivate(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return; // QSettings reports what it cannot write on its own
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

std::unique_ptr<QSettings> openUserSettings()
{
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                                                QStringLiteral("Quorvel"));
    makePrivate(settings->fileName());
    return settings;
}

std::unique_ptr<QSettings> openSettingsFile(const QString &path)
{
    makePrivate(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}
