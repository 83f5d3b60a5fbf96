#include "platform/UserSettings.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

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
            const auto settings = openUserSettings();
            QCOMPARE(settings->fileName(), path);
            settings->setValue(u"transcription_history"_s, QByteArray("[{\"rawText\":\"private words\"}]"));
            settings->sync();
            QCOMPARE(settings->status(), QSettings::NoError);
        }
        QCOMPARE(fileMode(path), 0600);
        if (modeBefore >= 0)
            QCOMPARE(openUserSettings()->value(u"fnRoleKey"_s).toString(), u"F13"_s);
    }
};

QTEST_GUILESS_MAIN(UserSettingsTest)
#include "UserSettings.moc"
