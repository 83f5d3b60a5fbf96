#include "platform/UserSettings.h"

std::unique_ptr<QSettings> openUserSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                                       QStringLiteral("Quorvel"));
}

std::unique_ptr<QSettings> openSettingsFile(const QString &path)
{
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}
