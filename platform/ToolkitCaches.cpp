#include "platform/ToolkitCaches.h"

#include "platform/Logging.h"
#include "platform/OwnFolder.h"
#include "platform/TempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

QUORVEL_LOGGING_CATEGORY(lcToolkitCaches, "ToolkitCaches")

namespace {

// Where the user's cache root is kept while XDG_CACHE_HOME names the toolkit's folder.
constexpr char kUsersCacheRoot[] = "QUORVEL_USERS_CACHE_HOME";

// Sets `name` to `value`, noting the user's own value first.
void replaceVariable(QList<UserVariable> &userVariables, const char *name, const QByteArray &value)
{
    UserVariable user{name, std::nullopt};
    if (qEnvironmentVariableIsSet(name))
        user.value = qgetenv(name);
    userVariables.append(std::move(user));
    qputenv(name, value);
}

} // namespace

ToolkitCaches ToolkitCaches::followCacheRootVerdict()
{
    // A value the process was started with is not one this run set.
    qunsetenv(kUsersCacheRoot);
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const OwnFolder verdict = openOwnFolder(root, FolderAccess::create);
    if (verdict.isOpen())
        return {};
    qCCritical(lcToolkitCaches, "Not letting the libraries keep their caches in %s: it is %s", qUtf8Printable(root),
               qUtf8Printable(verdict.error));
    const QString temporary = privateTempFolder();
    return moveAwayFrom(root, temporary.isEmpty() ? QString() : QDir(temporary).filePath(QStringLiteral("cache")));
}

ToolkitCaches ToolkitCaches::moveAwayFrom(const QString &cacheRoot, const QString &privateFolder)
{
    ToolkitCaches caches;
    // Qt's shader cache: an attribute, which the programs started never see.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    replaceVariable(caches.m_userVariables, "MESA_SHADER_CACHE_DISABLE", QByteArrayLiteral("true"));
    QString moved = privateFolder;
    if (moved.isEmpty() || !openOwnFolder(moved, FolderAccess::create).isOpen()) {
        // Not a folder, and nothing can make one there: Qt5Compat works on without its cache.
        qCWarning(lcToolkitCaches, "No private folder for the libraries' caches (%s): they keep none",
                  qUtf8Printable(moved));
        moved = QStringLiteral("/dev/null/cache");
    }
    replaceVariable(caches.m_userVariables, "XDG_CACHE_HOME", QFile::encodeName(moved));
    replaceVariable(caches.m_userVariables, kUsersCacheRoot, QFile::encodeName(QDir::cleanPath(cacheRoot)));
    qCInfo(lcToolkitCaches, "Mesa's and Qt's shader caches are off, and XDG_CACHE_HOME is %s for the libraries",
           qUtf8Printable(moved));
    return caches;
}

QProcessEnvironment userProcessEnvironment(const QList<UserVariable> &userVariables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const UserVariable &variable : userVariables) {
        const QString name = QString::fromLatin1(variable.name);
        if (variable.value)
            environment.insert(name, QString::fromLocal8Bit(*variable.value));
        else
            environment.remove(name);
    }
    return environment;
}

std::optional<QString> movedUsersCacheRoot()
{
    if (!qEnvironmentVariableIsSet(kUsersCacheRoot))
        return std::nullopt;
    return qEnvironmentVariable(kUsersCacheRoot);
}
