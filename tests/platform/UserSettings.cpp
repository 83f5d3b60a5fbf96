#include "platform/UserSettings.h"

#include "platform/TempFolder.h"

#include "LogCapture.h"
#include "PlantedLink.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {
int fileMode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}
} // namespace

// The preferences hold the local history's dictated text: nobody but their owner may read them.
class UserSettingsTest : public QObject
{
    Q_OBJECT

    // One for the whole run: QSettings settles the user's folder once per process.
    TestEnvironment m_env;

private Q_SLOTS:
    void preferencesAreReadableOnlyByTheirOwner_data()
    {
        QTest::addColumn<int>("modeBefore"); // -1: no file yet
        QTest::newRow("a new file") << -1;
        QTest::newRow("a file an earlier version left readable") << 0644;
    }

    void preferencesAreReadableOnlyByTheirOwner()
    {
        QFETCH(int, modeBefore);
        const QString path =
            QSettings(QSettings::IniFormat, QSettings::UserScope, u"Quorvel"_s, u"Quorvel"_s).fileName();
        QVERIFY(path.startsWith(m_env.root()));
        QVERIFY(path.endsWith(u"/Quorvel/Quorvel.ini"_s)); // the file the README names
        QFile::remove(path);
        if (modeBefore >= 0) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nfnRoleKey=F13\n");
            file.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(modeBefore)) == 0);
        }
        {
            const OpenedSettings opened = openUserSettings();
            QSettings *settings = opened.settings.get();
            QVERIFY(!opened.notKept);
            QCOMPARE(settings->fileName(), path);
            settings->setValue(u"transcription_history"_s, QByteArray("[{\"rawText\":\"private words\"}]"));
            settings->sync();
            QCOMPARE(settings->status(), QSettings::NoError);
        }
        QCOMPARE(fileMode(path), 0600);
        QCOMPARE(fileMode(QFileInfo(path).absolutePath()), 0700);
        if (modeBefore >= 0)
            QCOMPARE(openUserSettings().settings->value(u"fnRoleKey"_s).toString(), u"F13"_s);
    }

    void settingsFolderBehindALink_data() { PlantedLink::addRows(); }

    // "~/.config/Quorvel" may be a link the user made to a folder of their own; a link into another user's
    // folder, or one anyone may write into, is refused: their "Quorvel.ini" is neither read, renamed nor
    // replaced, nothing is made there, and this run keeps its settings in its private temporary folder,
    // saying so, and why, for the window to tell the user.
    void settingsFolderBehindALink()
    {
        QFETCH(PlantedLink::Target, kind);
        QFETCH(bool, refused);
        const QString path =
            QSettings(QSettings::IniFormat, QSettings::UserScope, u"Quorvel"_s, u"Quorvel"_s).fileName();
        const QString folder = QFileInfo(path).absolutePath();
        PlantedLink planted(folder, kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        const auto removeLink = qScopeGuard([&] { QFile::remove(folder); });
        const QByteArray theirs = "[General]\nfnRoleKey=F16\n";
        if (refused)
            planted.seed(u"Quorvel.ini"_s, theirs);
        LogCapture log;
        {
            const OpenedSettings opened = openUserSettings();
            QSettings *settings = opened.settings.get();
            QCOMPARE(settings->fileName() == path, !refused);
            QCOMPARE(opened.notKept.has_value(), refused);
            if (refused) {
                QCOMPARE(opened.notKept->folder, folder);
                QCOMPARE(opened.notKept->fault, kind == PlantedLink::Target::worldWritableFolder ? FolderFault::openToOthers
                                                                                                : FolderFault::owner);
                QCOMPARE(opened.notKept->temporaryFile, settings->fileName());
            }
            QVERIFY(settings->value(u"fnRoleKey"_s) != u"F16"_s);
            settings->setValue(u"fnRoleKey"_s, u"F14"_s);
            settings->sync();
            QCOMPARE(settings->status(), QSettings::NoError);
        }
        if (!refused) {
            QCOMPARE(QSettings(QDir(planted.target).filePath(u"Quorvel.ini"_s), QSettings::IniFormat).value(u"fnRoleKey"_s),
                     QVariant(u"F14"_s));
            QCOMPARE(fileMode(QDir(planted.target).filePath(u"Quorvel.ini"_s)), 0600);
            QCOMPARE(fileMode(planted.target), 0755);
            return;
        }
        QVERIFY2(planted.targetUntouched(), qPrintable(planted.targetEntries().join(u' ')));
        QVERIFY2(log.contains(u"Not using the settings in %1: %1 is not a folder of ours: "_s.arg(folder)),
                 qPrintable(log.texts().join(u'\n')));
    }

    // Settings kept for one run, its own being refused, go with that run; those of a run that ended without
    // quitting (killed) go at the next start, and those of a run that still goes stay.
    void aRunsOwnSettingsGoWithIt()
    {
        const QString folder = QFileInfo(QSettings(QSettings::IniFormat, QSettings::UserScope, u"Quorvel"_s, u"Quorvel"_s)
                                             .fileName())
                                   .absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        {
            QFile inTheWay(folder); // refused: not a folder
            QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        }
        const auto restore = qScopeGuard([&] { QFile::remove(folder); });
        QProcess ended;
        ended.start(u"true"_s, {});
        QVERIFY(ended.waitForStarted(30000));
        const qint64 endedPid = ended.processId();
        QVERIFY(ended.waitForFinished(30000));
        const QDir temporary(privateTempFolder());
        const QString endedRun = temporary.filePath(u"settings-%1.ini"_s.arg(endedPid));
        const QString endedSave = endedRun + u".Ab12Cd"_s; // QSettings' save cut short
        const QString goingRun = temporary.filePath(u"settings-%1.ini"_s.arg(::getppid()));
        const QString notOurs = temporary.filePath(u"settings-%1.txt"_s.arg(endedPid));
        for (const QString &path : {endedRun, endedSave, goingRun, notOurs}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("[General]\nfnRoleKey=F16\n") > 0);
        }

        LogCapture log;
        QString runFile;
        {
            const OpenedSettings opened = openUserSettings();
            QVERIFY(opened.notKept);
            runFile = opened.notKept->temporaryFile;
            QCOMPARE(runFile, temporary.filePath(u"settings-%1.ini"_s.arg(::getpid())));
            QCOMPARE(opened.settings->fileName(), runFile);
            opened.settings->setValue(u"fnRoleKey"_s, u"F14"_s);
            opened.settings->sync();
            QVERIFY(QFileInfo::exists(runFile));
        }
        QVERIFY(!QFileInfo::exists(runFile));
        QVERIFY(!QFileInfo::exists(endedRun));
        QVERIFY(!QFileInfo::exists(endedSave));
        QVERIFY(QFileInfo::exists(goingRun));
        QVERIFY(QFileInfo::exists(notOurs));
        QVERIFY2(log.contains(u"Removed %1, the settings of an earlier run"_s.arg(endedRun)), qPrintable(log.texts().join(u'\n')));
        QFile::remove(goingRun);
        QFile::remove(notOurs);
    }

    void whatIsNotARegularFileIsMovedAside_data()
    {
        QTest::addColumn<QString>("relative"); // to the configuration folder
        QTest::addColumn<TestEnvironment::HostileFile>("kind"); // Invalid: a link to another user's settings
        QTest::addColumn<QString>("why");
        const QString notRegular = u"not a regular file"_s;
        QTest::newRow("the application's file, a FIFO")
            << u"Quorvel/Quorvel.ini"_s << TestEnvironment::HostileFile::Fifo << notRegular;
        QTest::newRow("the organisation's file, a FIFO") << u"Quorvel.ini"_s << TestEnvironment::HostileFile::Fifo << notRegular;
        QTest::newRow("a link to /dev/zero")
            << u"Quorvel/Quorvel.ini"_s << TestEnvironment::HostileFile::EndlessDevice << notRegular;
        QTest::newRow("a link to another user's settings")
            << u"Quorvel/Quorvel.ini"_s << TestEnvironment::HostileFile::Invalid << u"owned by user 65534"_s;
    }

    // QSettings would block for ever on a FIFO and never finish reading /dev/zero, and settings someone else
    // could have written would decide what the application does (the onboarding skipped, say): start-up
    // goes on with fresh settings, and what stood there is kept aside and named, its target untouched.
    void whatIsNotARegularFileIsMovedAside()
    {
        QFETCH(QString, relative);
        QFETCH(TestEnvironment::HostileFile, kind);
        QFETCH(QString, why);
        const QString path =
            QSettings(QSettings::IniFormat, QSettings::UserScope, u"Quorvel"_s, u"Quorvel"_s).fileName();
        const QDir config(QFileInfo(path).absoluteDir().absoluteFilePath(u".."_s));
        const QString hostile = QDir::cleanPath(config.filePath(relative));
        QFile::remove(path);
        const QByteArray foreign = "[General]\nfnRoleKey=F15\n";
        const QString foreignPath = config.filePath(u"../elsewhere.ini"_s);
        if (kind == TestEnvironment::HostileFile::Invalid) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QFile file(foreignPath);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(foreign) == foreign.size());
            file.close();
            QCOMPARE(::chown(QFile::encodeName(foreignPath).constData(), 65534, 65534), 0);
            QVERIFY(QDir().mkpath(QFileInfo(hostile).absolutePath()));
            QVERIFY(QFile::link(foreignPath, hostile));
        } else {
            TestEnvironment::makeHostileFile(hostile, kind);
        }

        LogCapture log;
        {
            const auto settings = openUserSettings().settings;
            QCOMPARE(settings->fileName(), path);
            QVERIFY(!settings->contains(u"fnRoleKey"_s));
            settings->setValue(u"fnRoleKey"_s, u"F14"_s);
        }
        QCOMPARE(openUserSettings().settings->value(u"fnRoleKey"_s).toString(), u"F14"_s);
        const QStringList aside = QDir(QFileInfo(hostile).absolutePath())
                                      .entryList({QFileInfo(hostile).fileName() + u".unusable-*"_s}, QDir::System | QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(log.contains(u"Settings file %1 is %2"_s.arg(hostile, why)) && log.contains(u": moved it to "_s),
                 qPrintable(log.texts().join(u'\n')));
        if (kind == TestEnvironment::HostileFile::Invalid) {
            QFile file(foreignPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), foreign);
        }
        QFile::remove(QFileInfo(hostile).absoluteDir().filePath(aside.first()));
    }
};

QTEST_GUILESS_MAIN(UserSettingsTest)
#include "UserSettings.moc"
