#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// quorvel-make-test-model as the README's first try from source runs it: into the model cache of a home
// that may not have it yet.
class MakeTestModelTest : public QObject
{
    Q_OBJECT

private:
    static constexpr int kWaitMs = 60000;

    // The permission bits of what stands at `path`, -1 when nothing does.
    static int modeOf(const QString &path)
    {
        struct stat status {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    }

private Q_SLOTS:
    void makesTheMissingFoldersForTheUserAlone_data()
    {
        QTest::addColumn<QString>("existing"); // a folder that is there before, 0755
        QTest::addColumn<QStringList>("made"); // the folders the tool must make, 0700
        QTest::newRow("a fresh home") << QString() << QStringList{u".cache"_s, u".cache/quorvel"_s, u".cache/quorvel/models"_s};
        QTest::newRow("a cache folder that is there keeps its mode")
            << u".cache"_s << QStringList{u".cache/quorvel"_s, u".cache/quorvel/models"_s};
        QTest::newRow("the model folder there already") << u".cache/quorvel/models"_s << QStringList();
    }

    void makesTheMissingFoldersForTheUserAlone()
    {
        QFETCH(QString, existing);
        QFETCH(QStringList, made);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        if (!existing.isEmpty()) {
            QVERIFY(QDir(home.path()).mkpath(existing));
            QVERIFY(QFile::setPermissions(home.filePath(existing), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                       | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                                       | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                                       | QFileDevice::ExeOther));
        }
        const QString model = home.filePath(u".cache/quorvel/models/ggml-large-v3-turbo-q8_0.bin"_s);
        QProcess tool;
        tool.start(qEnvironmentVariable("QUORVEL_MAKE_TEST_MODEL"), {u"--shape"_s, u"toy"_s, u"--type"_s, u"q8_0"_s, model});
        QVERIFY(tool.waitForFinished(kWaitMs));
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, tool.readAllStandardError().constData());
        QVERIFY(QFileInfo(model).size() > 0);
        for (const QString &folder : made)
            QCOMPARE(modeOf(home.filePath(folder)), 0700);
        if (!existing.isEmpty())
            QCOMPARE(modeOf(home.filePath(existing)), 0755);
    }

    // A file where a folder must go: a clear refusal, and nothing made.
    void saysWhyItCannotMakeAFolder()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile blocker(home.filePath(u".cache"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess tool;
        tool.start(qEnvironmentVariable("QUORVEL_MAKE_TEST_MODEL"),
                   {u"--shape"_s, u"toy"_s, home.filePath(u".cache/quorvel/models/model.bin"_s)});
        QVERIFY(tool.waitForFinished(kWaitMs));
        QCOMPARE(tool.exitCode(), 1);
        const QString error = QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(error.contains(u"cannot create the folder "_s + home.filePath(u".cache"_s)), qPrintable(error));
        QVERIFY(QFileInfo(home.filePath(u".cache"_s)).isFile());
    }
};

QTEST_GUILESS_MAIN(MakeTestModelTest)
#include "MakeTestModel.moc"
