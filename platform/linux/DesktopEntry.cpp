#include "platform/linux/DesktopEntry.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {
// Entries are a few kilobytes; a larger file is not one.
constexpr qint64 kMaxEntryBytes = 1024 * 1024;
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
