// The libraries' caches follow the verdict on the user's cache root: where it is refused, Mesa's and Qt's
// shader caches are off and XDG_CACHE_HOME names a private folder, while Quorvel's own model cache still
// judges (and refuses) the user's root, and a program Quorvel starts gets the user's environment back;
// where it is accepted, nothing changes.
#include "platform/OwnFolder.h"
#include "platform/ToolkitCaches.h"
#include "platform/desktop/QProcessLauncher.h"
#include "platform/whisper/ModelDownloader.h"

#include "PlantedLink.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class ToolkitCachesTest : public QObject
{
    Q_OBJECT

private:
    // The environment as the user had it, once a test has moved the caches.
    static void putBack(const ToolkitCaches &caches)
    {
        for (const UserVariable &variable : caches.userVariables()) {
            if (variable.value)
                qputenv(variable.name.constData(), *variable.value);
            else
                qunsetenv(variable.name.constData());
        }
        QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, false);
    }

    // The environment of a program started as Quorvel starts its programs, by name.
    static QMap<QString, QString> startedProgramsEnvironment(const TestEnvironment &environment, const ToolkitCaches &caches)
    {
        const QString record = environment.path(u"environment.txt"_s);
        const QString done = record + u".done"_s;
        QProcessLauncher launcher(std::nullopt, caches.userVariables());
        if (launcher.startDetached(u"/bin/sh"_s, {u"-c"_s, u"env > \"$0\" && : > \"$1\""_s, record, done}))
            return {};
        if (!QTest::qWaitFor([&] { return QFile::exists(done); }, 30000))
            return {};
        QFile file(record);
        QMap<QString, QString> variables;
        if (!file.open(QIODevice::ReadOnly))
            return variables;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                variables.insert(QString::fromLocal8Bit(line.left(equals)), QString::fromLocal8Bit(line.mid(equals + 1)));
        }
        return variables;
    }

private Q_SLOTS:
    void cachesFollowTheVerdictOnTheCacheRoot_data() { PlantedLink::addRows(); }

    void cachesFollowTheVerdictOnTheCacheRoot()
    {
        QFETCH(PlantedLink::Target, kind);
        QFETCH(bool, refused);
        TestEnvironment environment;
        qunsetenv("MESA_SHADER_CACHE_DISABLE");
        const QByteArray usersCacheHome = qgetenv("XDG_CACHE_HOME");
        const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        PlantedLink planted(root, kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        planted.seed(u"notes.txt"_s, "the folder's owner's own\n");

        const ToolkitCaches caches = ToolkitCaches::followCacheRootVerdict();
        const auto restore = qScopeGuard([&] { putBack(caches); });
        QCOMPARE(caches.moved(), refused);
        QCOMPARE(QCoreApplication::testAttribute(Qt::AA_DisableShaderDiskCache), refused);
        if (!refused) {
            QCOMPARE(qgetenv("XDG_CACHE_HOME"), usersCacheHome);
            QVERIFY(!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE"));
            QCOMPARE(movedUsersCacheRoot(), std::nullopt);
            return;
        }
        QCOMPARE(qgetenv("MESA_SHADER_CACHE_DISABLE"), "true");
        const QString moved = environment.path(u"runtime/quorvel/cache"_s);
        QCOMPARE(qEnvironmentVariable("XDG_CACHE_HOME"), moved);
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(moved).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0700u);

        // Quorvel's own cache stays the user's, and is refused with nothing made in it.
        QCOMPARE(movedUsersCacheRoot(), root);
        const QString models = ModelDownloader::defaultCacheFolder();
        QVERIFY2(models.startsWith(root + u'/'), qPrintable(models));
        const OwnFolder modelCache = openOwnFolder(models, FolderAccess::create);
        QVERIFY(!modelCache.isOpen());
        QVERIFY(planted.targetUntouched());

        const QMap<QString, QString> started = startedProgramsEnvironment(environment, caches);
        QVERIFY(!started.isEmpty());
        QCOMPARE(started.value(u"XDG_CACHE_HOME"_s), QString::fromLocal8Bit(usersCacheHome));
        for (const QString &name : started.keys())
            QVERIFY2(!name.startsWith(u"MESA_"_s) && !name.startsWith(u"QUORVEL_USERS"_s), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(ToolkitCachesTest)
#include "ToolkitCaches.moc"
