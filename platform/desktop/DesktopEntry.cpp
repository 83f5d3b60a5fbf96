#include "platform/desktop/DesktopEntry.h"

#include <algorithm>

#include <QDir>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {
// Entries are a few kilobytes; a larger file is not one.
constexpr qint64 kMaxEntryBytes = 1024 * 1024;

std::optional<QString> processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}
// The program an Exec line starts, past an "env VAR=value" prefix, and whether it passes only field codes.
void readExec(const QString &exec, DesktopEntry &entry)
{
    QStringList words = exec.split(u' ', Qt::SkipEmptyParts);
    if (!words.isEmpty() && words.first() == "env"_L1) {
        words.removeFirst();
        while (!words.isEmpty() && words.first().contains(u'='))
            words.removeFirst();
    }
    if (words.isEmpty())
        return;
    QString program = words.takeFirst();
    if (program.size() >= 2 && program.startsWith(u'"') && program.endsWith(u'"'))
        program = program.mid(1, program.size() - 2);
    entry.programAsWritten = program;
    entry.program = QFileInfo(program).fileName();
    entry.opensOnlyFiles = std::all_of(words.begin(), words.end(), [](const QString &w) { return w.startsWith(u'%'); });
}

} // namespace

std::optional<DesktopEntry> readDesktopEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > kMaxEntryBytes)
        return std::nullopt;
    const QString locale = QLocale().name(); // e.g. "de_DE"
    const QStringList wantedNames = {u"Name[%1]"_s.arg(locale), u"Name[%1]"_s.arg(locale.section(u'_', 0, 0)),
                                     u"Name"_s};
    QHash<QString, QString> names;
    DesktopEntry entry;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == "[Desktop Entry]"_L1;
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (wantedNames.contains(key))
            names.insert(key, value);
        else if (key == "Categories"_L1)
            entry.categories = value.split(u';', Qt::SkipEmptyParts);
        else if (key == "StartupWMClass"_L1)
            entry.startupWMClass = value;
        else if (key == "Exec"_L1)
            readExec(value, entry);
        else if (key == "X-KDE-Wayland-Interfaces"_L1)
            entry.waylandInterfaces = value.split(u',', Qt::SkipEmptyParts);
    }
    for (const QString &key : wantedNames) {
        if (const QString name = names.value(key); !name.isEmpty()) {
            entry.name = name;
            break;
        }
    }
    return entry;
}

std::optional<DesktopEntry> findDesktopEntry(const QString &desktopFileId)
{
    if (desktopFileId.isEmpty() || desktopFileId.contains(u'/'))
        return std::nullopt;
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFileId + ".desktop"_L1);
    if (path.isEmpty())
        return std::nullopt;
    return readDesktopEntry(path);
}

void DesktopEntryCatalog::forgetWhenFoldersChanged()
{
    QList<QDateTime> times;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        times.append(QFileInfo(folder).lastModified());
    if (times == m_folderTimes)
        return;
    m_folderTimes = times;
    m_byId.clear();
    m_all.reset();
}

std::optional<DesktopEntry> DesktopEntryCatalog::byId(const QString &desktopFileId)
{
    forgetWhenFoldersChanged();
    if (const auto known = m_byId.constFind(desktopFileId); known != m_byId.constEnd())
        return *known;
    const auto entry = findDesktopEntry(desktopFileId);
    m_byId.insert(desktopFileId, entry);
    return entry;
}

const QList<DesktopEntry> &DesktopEntryCatalog::all()
{
    forgetWhenFoldersChanged();
    if (!m_all) {
        // An entry in an earlier folder hides one of the same name in a later folder.
        m_all.emplace();
        QSet<QString> seen;
        for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
            const QDir dir(folder);
            for (const QString &file : dir.entryList({u"*.desktop"_s}, QDir::Files | QDir::Readable, QDir::Name)) {
                if (seen.contains(file))
                    continue;
                seen.insert(file);
                if (auto entry = readDesktopEntry(dir.filePath(file)))
                    m_all->append(std::move(*entry));
            }
        }
    }
    return *m_all;
}

std::optional<DesktopEntry> DesktopEntryCatalog::byStartupWMClass(const QString &windowClass)
{
    if (windowClass.isEmpty())
        return std::nullopt;
    const QList<DesktopEntry> &entries = all();
    for (const Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (const DesktopEntry &entry : entries) {
            if (!entry.startupWMClass.isEmpty() && entry.startupWMClass.compare(windowClass, sensitivity) == 0)
                return entry;
        }
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntryCatalog::byProgram(const QString &program)
{
    if (program.isEmpty())
        return std::nullopt;
    const QList<DesktopEntry> &entries = all();
    for (const bool onlyFiles : {true, false}) {
        for (const DesktopEntry &entry : entries) {
            if (entry.program == program && (entry.opensOnlyFiles || !onlyFiles))
                return entry;
        }
    }
    return std::nullopt;
}

WindowApplication DesktopEntryCatalog::applicationOfWindow(const QStringList &announcedIds, const QString &instanceName,
                                                           const QString &className)
{
    WindowApplication app;
    for (const QString &id : announcedIds) {
        if (id.isEmpty())
            continue;
        if (auto entry = byId(id)) {
            app.identifier = id;
            app.entry = std::move(entry);
            return app;
        }
    }
    if (!className.isEmpty())
        app.identifier = className;
    else if (const auto announced = std::find_if(announcedIds.begin(), announcedIds.end(),
                                                 [](const QString &id) { return !id.isEmpty(); });
             announced != announcedIds.end())
        app.identifier = *announced;

    // Many applications install their entry under their window class, often in lower case; others (KDE's,
    // LibreOffice's modules) under a reverse-domain name that says which class it covers.
    for (const QString &id : {className, className.toLower(), instanceName}) {
        if (id.isEmpty())
            continue;
        if ((app.entry = byId(id)))
            return app;
    }
    app.entry = byStartupWMClass(className);
    if (!app.entry && instanceName != className)
        app.entry = byStartupWMClass(instanceName);
    return app;
}

WindowApplication DesktopEntryCatalog::applicationOfProcessWindow(const QStringList &announcedIds,
                                                                 const QString &instanceName, const QString &className,
                                                                 std::optional<qint64> processId)
{
    WindowApplication identity = applicationOfWindow(announcedIds, instanceName, className);
    if (!identity.entry && processId) {
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*processId));
        identity.entry = byProgram(QFileInfo(exe).fileName());
    }
    return identity;
}

std::optional<FrontmostApplication> frontmostApplicationOf(const WindowApplication &identity, const QString &className,
                                                           std::optional<qint64> processId, quint64 window)
{
    FrontmostApplication app;
    app.activeWindow = window;
    app.processId = processId;
    app.bundleIdentifier = identity.identifier;
    if (identity.entry)
        app.localizedName = identity.entry->name;
    if (!app.localizedName && !className.isEmpty())
        app.localizedName = className;
    if (!app.localizedName && app.processId)
        app.localizedName = processName(*app.processId);
    if (!app.processId && !app.bundleIdentifier && !app.localizedName && window == 0)
        return std::nullopt;
    return app;
}
