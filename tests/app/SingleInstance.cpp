#include "app/SingleInstance.h"
#include "platform/TempFolder.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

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

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstance.moc"
