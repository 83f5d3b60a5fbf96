#include "platform/desktop/RoleKey.h"

#include <QSettings>

using namespace Qt::StringLiterals;

QString roleKeySymName(const QSettings *userDefaults)
{
    const QString name = userDefaults ? userDefaults->value(u"fnRoleKey"_s).toString().trimmed() : QString();
    return name.isEmpty() ? u"Menu"_s : name;
}

QString roleKeyDisplayName(const QSettings *userDefaults)
{
    QString name = roleKeySymName(userDefaults);
    name.replace(u'_', u' ');
    return name;
}
