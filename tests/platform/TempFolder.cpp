#include "platform/TempFolder.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TempFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void privateFolderUnderTheRuntimeDirectory()
    {
        TestEnvironment env;
        const QString folder = privateTempFolder();
        QCOMPARE(folder, env.path(QStringLiteral("runtime/quorvel")));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
    }

    void existingFolderIsTightened()
    {
        TestEnvironment env;
        const QString folder = env.path(QStringLiteral("runtime/quorvel"));
        QVERIFY(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(privateTempFolder(), folder);
        struct stat info {};
        ::stat(QFile::encodeName(folder).constData(), &info);
        QCOMPARE(info.st_mode & 0777, 0700u);
    }

    void aFileInTheWayIsRefused()
    {
        TestEnvironment env;
        QFile blocker(env.path(QStringLiteral("runtime/quorvel")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Never the current folder: this run gets a fresh private folder of its own, the same for every call.
        const QString folder = privateTempFolder();
        QVERIFY(!folder.isEmpty());
        QVERIFY(folder.startsWith(QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1-").arg(::getuid()))));
        QCOMPARE(privateTempFolder(), folder);
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(info.st_uid, ::getuid());
        QVERIFY(QFileInfo(env.path(QStringLiteral("runtime/quorvel"))).isFile());
    }

    void runtimeDirectoryNotOursIsNotUsed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("made by another user") << QStringLiteral("other user");
        QTest::newRow("open to others") << QStringLiteral("open");
        QTest::newRow("a link") << QStringLiteral("link");
    }

    // XDG_RUNTIME_DIR is checked as the instance socket's other folders are: ours, 0700, not a link.
    // Otherwise what is used without it is used, and nothing is made in it.
    void runtimeDirectoryNotOursIsNotUsed()
    {
        QFETCH(QString, kind);
        TestEnvironment env;
        const QString runtime = env.path(QStringLiteral("elsewhere-runtime"));
        QVERIFY(QDir().mkpath(runtime));
        ::chmod(QFile::encodeName(runtime).constData(), kind == QStringLiteral("open") ? 0755 : 0700);
        QString pointed = runtime;
        if (kind == QStringLiteral("other user")) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
        } else if (kind == QStringLiteral("link")) {
            pointed = env.path(QStringLiteral("runtime-link"));
            QVERIFY(QFile::link(runtime, pointed));
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(pointed));
        QVERIFY(usableRuntimeFolder().isEmpty());
        QCOMPARE(privateTempFolder(), QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1").arg(::getuid())));
        QVERIFY(QDir(runtime).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }

    void withoutRuntimeDirectoryAPerUserFolderInTmp()
    {
        TestEnvironment env;
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(privateTempFolder(), QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1").arg(::getuid())));
    }
};

QTEST_GUILESS_MAIN(TempFolderTest)
#include "TempFolder.moc"
