#include "platform/UserSettings.h"

#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/OwnFolder.h"
#include "platform/TempFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <signal.h>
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

// Settings that are not to be used are moved aside inside their folder, and named in the log, so that the
// application starts with fresh settings while the user keeps what stood there. Why not, when they are
// still in the way.
std::optional<QString> clearOfUnusableFile(const OwnFolder &folder, const QString &name)
{
    const QString path = QDir(folder.path).filePath(name);
    const std::optional<QString> refusal = refusalOfSettings(path);
    if (!refusal)
        return std::nullopt;
    const QString aside =
        name + u".unusable-"_s + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (!renameInside(folder, name, aside)) {
        qCWarning(lcSettings, "Settings file %s is %s: moved it to %s and started with fresh settings",
                  qUtf8Printable(path), qUtf8Printable(*refusal), qUtf8Printable(QDir(folder.path).filePath(aside)));
        return std::nullopt;
    }
    qCCritical(lcSettings, "Settings file %s is %s and cannot be moved aside", qUtf8Printable(path),
               qUtf8Printable(*refusal));
    return QStringLiteral("%1 is %2 and cannot be moved aside").arg(path, *refusal);
}

// The preferences hold the local history's dictated text: only their owner may read them. QSettings writes
// through a temporary file that takes the existing file's mode, so a file made private before the first
// write stays private; one left readable by an earlier version is narrowed.
void makePrivate(const OwnFolder &folder, const QString &name)
{
    const FileDescriptor file(::openat(folder.descriptor.get(), QFile::encodeName(name).constData(),
                                       O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.isOpen())
        ::fchmod(file.get(), 0600); // else QSettings reports what it cannot write on its own
}

// Where a run whose own settings were refused keeps them: "settings-<pid>.ini" in the private temporary
// folder, and QSettings' temporary "settings-<pid>.ini.XXXXXX" while it writes.
const QRegularExpression kRunSettingsName(QStringLiteral("^settings-([0-9]+)\\.ini(\\.[A-Za-z0-9]{6})?$"));

QString runSettingsName(qint64 pid)
{
    return QStringLiteral("settings-%1.ini").arg(pid);
}

// A process that still runs (one of another user's included: its pid is not free).
bool isRunning(qint64 pid)
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Settings kept for this run only: the file goes with them at quit, so the temporary folder keeps no copy of
// the history in them (and a folder this run made for itself can go too).
class RunSettings final : public QSettings
{
public:
    RunSettings(OwnFolder folder, QString name)
        : QSettings(QDir(folder.path).filePath(name), QSettings::IniFormat)
        , m_folder(std::move(folder))
        , m_name(std::move(name))
    {
    }

    ~RunSettings() override
    {
        // QSettings writes what it still holds when it goes: written now, nothing is left to write after the
        // removal.
        sync();
        if (const std::optional<QString> error = removeInside(m_folder, m_name))
            qCWarning(lcSettings, "Cannot remove this run's settings %s: %s", qUtf8Printable(fileName()),
                      qUtf8Printable(*error));
    }

private:
    OwnFolder m_folder;
    QString m_name;
};

// Settings for this run only, when the user's own cannot be used.
OpenedSettings temporarySettings(SettingsNotKept notKept)
{
    OwnFolder folder = openOwnFolder(privateTempFolder());
    const QString name = runSettingsName(::getpid());
    const QString path = QDir(folder.path).filePath(name);
    qCCritical(lcSettings, "Settings of this run are kept in %s and will be lost at quit", qUtf8Printable(path));
    notKept.temporaryFile = path;
    if (!folder.isOpen())
        return {std::make_unique<QSettings>(path, QSettings::IniFormat), std::move(notKept)};
    makePrivate(folder, name);
    return {std::make_unique<RunSettings>(std::move(folder), name), std::move(notKept)};
}

// The settings a run kept for itself stay behind when it ended without quitting (killed, crashed): they go
// at the next start, once no process has that run's pid.
void removeSettingsOfEndedRuns()
{
    const QString temporary = privateTempFolder();
    if (temporary.isEmpty())
        return;
    const OwnFolder folder = openOwnFolder(temporary);
    if (!folder.isOpen())
        return;
    const QStringList names = QDir(folder.path).entryList({u"settings-*.ini*"_s}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = kRunSettingsName.match(name);
        if (!match.hasMatch() || isRunning(match.captured(1).toLongLong()))
            continue;
        const QString path = QDir(folder.path).filePath(name);
        if (const std::optional<QString> error = removeInside(folder, name))
            qCWarning(lcSettings, "Cannot remove %s, the settings of an earlier run that ended without quitting: %s",
                      qUtf8Printable(path), qUtf8Printable(*error));
        else
            qCInfo(lcSettings, "[STARTUP] Removed %s, the settings of an earlier run that ended without quitting",
                   qUtf8Printable(path));
    }
}

// The folder the settings file is in, made when missing; nothing after a log line when it is not ours.
// QSettings reads and writes by path (through a temporary file it renames over the file, in that folder):
// that path is used only when every folder on it below the configuration root, and the root, is ours and
// closed to others, and a link on it is our own, to such a folder reached by a way nobody else can change;
// then nobody else can make it lead elsewhere later.
OwnFolder settingsFolder(const QString &path)
{
    OwnFolder folder = openOwnFolder(path, FolderAccess::create);
    if (!folder.isOpen())
        qCCritical(lcSettings, "Not using the settings in %s: %s: %s; nothing there is read or changed",
                   qUtf8Printable(folder.path), qUtf8Printable(folder.refusal()), qUtf8Printable(folder.error));
    return folder;
}

SettingsNotKept notKeptIn(const OwnFolder &folder)
{
    return {folder.path, folder.reason(), folder.fault, {}};
}

SettingsNotKept inTheWay(const QString &path, const QString &why)
{
    return {path, why, FolderFault::other, {}};
}

} // namespace

OpenedSettings openUserSettings()
{
    removeSettingsOfEndedRuns();
    // The application's file and the organisation's, both of which QSettings reads.
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const OwnFolder folder = settingsFolder(config.filePath(kName));
    if (!folder.isOpen())
        return temporarySettings(notKeptIn(folder));
    const QString fileName = kName + u".ini"_s;
    if (const std::optional<QString> why = clearOfUnusableFile(folder, fileName))
        return temporarySettings(inTheWay(QDir(folder.path).filePath(fileName), *why));
    const OwnFolder root = openOwnFolder(config.path(), FolderAccess::create);
    if (const std::optional<QString> why = clearOfUnusableFile(root, fileName))
        return temporarySettings(inTheWay(config.filePath(fileName), *why));
    makePrivate(folder, fileName);
    return {std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kName, kName), std::nullopt};
}

OpenedSettings openSettingsFile(const QString &path)
{
    const QFileInfo file(path);
    const OwnFolder folder = settingsFolder(file.absolutePath());
    if (!folder.isOpen())
        return temporarySettings(notKeptIn(folder));
    if (const std::optional<QString> why = clearOfUnusableFile(folder, file.fileName()))
        return temporarySettings(inTheWay(path, *why));
    makePrivate(folder, file.fileName());
    return {std::make_unique<QSettings>(path, QSettings::IniFormat), std::nullopt};
}
