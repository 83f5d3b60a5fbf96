#include "app/SingleInstance.h"
#include "platform/TempFolder.h"

#include "LogCapture.h"
#include "OtherUser.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const char *const kServeAsPeer = "--serve-as-peer";

// The test program's second role, run as another user: listens on the socket at `path`, open to anyone,
// until it is killed.
int serveAsPeer(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(QString::fromLocal8Bit(argv[2])))
        return 1;
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
        while (QLocalSocket *socket = server.nextPendingConnection())
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    });
    return application.exec();
}

// A folder every user may create files in (sticky, as /tmp is), inside the test's own folder.
QString sharedFolder(const TestEnvironment &env)
{
    const QString shared = env.path(u"shared"_s);
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(env.root()).constData(), 0711);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    return shared;
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first start after a test run (which leaves the private temporary folder behind) must still become
    // the one instance that later starts hand their links to.
    void secondStartReachesTheFirstBesideThePrivateTemporaryFolder_data()
    {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("with a runtime folder") << true;
        QTest::newRow("without one") << false;
    }

    void secondStartReachesTheFirstBesideThePrivateTemporaryFolder()
    {
        QFETCH(bool, runtimeFolder);
        TestEnvironment env;
        if (!runtimeFolder)
            qunsetenv("XDG_RUNTIME_DIR");
        QVERIFY(!privateTempFolder().isEmpty()); // the folder exists now
        const QString name = SingleInstance::defaultName();
        QVERIFY(name != privateTempFolder());
        if (runtimeFolder)
            QVERIFY(name.startsWith(env.path(u"runtime/"_s)));

        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        SingleInstance second(name);
        QVERIFY(second.forwardToRunningInstance({u"quorvel://payment-success"_s}));
        QVERIFY(received.wait(30000));
        QCOMPARE(received.first().first().toStringList(), QStringList{u"quorvel://payment-success"_s});
    }

    void aSocketFolderOfAnotherUserIsNotUsed()
    {
        if (const QString reason = OtherUser::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        TestEnvironment env;
        qunsetenv("XDG_RUNTIME_DIR");
        const QString shared = sharedFolder(env);
        qputenv("TMPDIR", QFile::encodeName(shared));
        const QString folder = QDir(shared).filePath(u"quorvel-%1-instance"_s.arg(::getuid()));
        // The other user was there first, with a folder anyone may enter.
        QVERIFY(OtherUser::run(u"mkdir"_s, {u"-m"_s, u"0777"_s, folder}));

        // The same user's shared-temporary folder for recordings is the other user's too.
        const QString tempFolder = QDir(shared).filePath(u"quorvel-%1"_s.arg(::getuid()));
        QVERIFY(OtherUser::run(u"mkdir"_s, {u"-m"_s, u"0777"_s, tempFolder}));

        LogCapture log;
        const QString name = SingleInstance::defaultName();
        const QString nameOfTheNextStart = SingleInstance::defaultName();
        const QString recordings = privateTempFolder();
        qunsetenv("TMPDIR");
        // One instance all the same, its socket in the user's own data folder; links reach it.
        const QString ownFolder =
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"Quorvel/instance"_s);
        QCOMPARE(name, QDir(ownFolder).filePath(u"instance.socket"_s));
        QVERIFY(log.contains(u"Not using %1 for the instance socket: owned by user %2"_s.arg(folder).arg(OtherUser::kUid)));
        QCOMPARE(QFileInfo(ownFolder).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                         | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        SingleInstance first(name);
        QVERIFY(!first.forwardToRunningInstance({}));
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        SingleInstance second(nameOfTheNextStart);
        QVERIFY(second.forwardToRunningInstance({u"quorvel://payment-success"_s}));
        QVERIFY(received.wait(30000));
        QCOMPARE(received.first().first().toStringList(), QStringList{u"quorvel://payment-success"_s});

        // Recordings go to a fresh folder of this run's own, never to the squatted one nor the current one.
        QVERIFY(!recordings.isEmpty());
        QVERIFY2(recordings.startsWith(QDir(shared).filePath(u"quorvel-%1-"_s.arg(::getuid()))), qPrintable(recordings));
        QCOMPARE(QFileInfo(recordings).ownerId(), ::getuid());
        QVERIFY(QDir(folder).isEmpty());
        QVERIFY(QDir(tempFolder).isEmpty());
    }

    void aServerOfAnotherUserGetsNoArguments()
    {
        if (const QString reason = OtherUser::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        TestEnvironment env;
        const QString socketPath = QDir(sharedFolder(env)).filePath(u"instance.socket"_s);
        QProcess peer;
        OtherUser::start(peer, QCoreApplication::applicationFilePath(), {QString::fromLatin1(kServeAsPeer), socketPath});
        QVERIFY(peer.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socketPath).exists() || peer.state() == QProcess::NotRunning, 30000);
        QCOMPARE(peer.state(), QProcess::Running);
        QCOMPARE(QFileInfo(socketPath).ownerId(), OtherUser::kUid);

        LogCapture log;
        SingleInstance second(socketPath);
        const bool handedOver = second.forwardToRunningInstance({u"quorvel://payment-success"_s});
        peer.kill();
        peer.waitForFinished(30000);
        QVERIFY(!handedOver);
        QVERIFY(log.contains(u"The instance socket %1 is served by user %2, not by us: starting as the first instance"_s
                                 .arg(socketPath)
                                 .arg(OtherUser::kUid)));
    }

    void whatIsNotASocketIsLeftAloneAndReported()
    {
        TestEnvironment env;
        const QString occupied = env.path(u"runtime/occupied"_s);
        QVERIFY(QDir().mkpath(occupied));
        SingleInstance instance(occupied);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Cannot listen for further starts at .*occupied"_s));
        QVERIFY(!instance.listen());
        QVERIFY(QFileInfo(occupied).isDir());
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], kServeAsPeer) == 0)
        return serveAsPeer(argc, argv);
    QCoreApplication application(argc, argv);
    SingleInstanceTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "SingleInstance.moc"
