#include "platform/UserSettings.h"

#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/PrivateFiles.h"
#include "platform/TempFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcSettings, "Settings")

namespace {

const QString kName = QStringLiteral("Quorvel");

// The local history of 50 dictations takes well under a megabyte; past this the file is not settings.
constexpr qint64 kSettingsMaxBytes = 16 * 1024 * 1024;

// Why the settings at `path` are not to be used: QSettings opens its files with a blocking open and reads
// them whole when it is constructed, so a FIFO there would hang start-up for ever and a device would never
// end; and settings someone else could have written (a link to another user's file, say) would decide what
// the application does, as a ".env" would.
std::optional<QString> refusalOfSettings(const QString &path)
{
    const BoundedFileRead read = readBoundedRegularFile(path, kSettingsMaxBytes);
    if (read.missing)
        return std::nullopt;
    if (!read.bytes)
        return read.error;
    return writableByOthersBecause(path, read);
}

// Settings that are not to be used are moved aside, and named in the log, so that the application starts
// with fresh settings while the user keeps what stood there. False when they are still in the way.
bool clearOfUnusableFile(const QString &path)
{
    const std::optional<QString> refusal = refusalOfSettings(path);
    if (!refusal)
        return true;
    const QString aside =
        path + u".unusable-"_s + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (QFile::rename(path, aside)) {
        qCWarning(lcSettings, "Settings file %s is %s: moved it to %s and started with fresh settings",
                  qUtf8Printable(path), qUtf8Printable(*refusal), qUtf8Printable(aside));
        return true;
    }
    qCCritical(lcSettings, "Settings file %s is %s and cannot be moved aside", qUtf8Printable(path),
               qUtf8Printable(*refusal));
    return false;
}

// The preferences hold the local history's dictated text: only their owner may read them. QSettings writes
// through a temporary file that takes the existing file's mode, so a file made private before the first
// write stays private; one left readable by an earlier version is narrowed.
void makePrivate(const QString &path)
{
    makePrivateFolder(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return; // QSettings reports what it cannot write on its own
    ::fchmod(fd, 0600);
    ::close(fd);
}

// Settings for this run only, when the user's own file cannot be used.
std::unique_ptr<QSettings> temporarySettings()
{
    const QString path = QDir(privateTempFolder()).filePath(QStringLiteral("settings-%1.ini").arg(::getpid()));
    qCCritical(lcSettings, "Settings of this run are kept in %s and will be lost at quit", qUtf8Printable(path));
    makePrivate(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace

std::unique_ptr<QSettings> openUserSettings()
{
    // The application's file and the organisation's, both of which QSettings reads.
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QString file = config.filePath(kName + u'/' + kName + u".ini"_s);
    if (!clearOfUnusableFile(file) || !clearOfUnusableFile(config.filePath(kName + u".ini"_s)))
        return temporarySettings();
    makePrivate(file);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kName, kName);
}

std::unique_ptr<QSettings> openSettingsFile(const QString &path)
{
    if (!clearOfUnusableFile(path))
        return temporarySettings();
    makePrivate(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}
