#include "core/AppVersion.h"

#include "core/CompiledDefaults.h"

QString appVersionString()
{
    const QString version = QString::fromLatin1(kAppVersion);
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}
