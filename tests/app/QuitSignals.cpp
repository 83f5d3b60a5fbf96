// Log-out, shut-down and Ctrl+C reach the event loop as a quit request, not as the end of the process.
#include "app/QuitSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class QuitSignalsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalsBecomeQuitRequests_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalsBecomeQuitRequests()
    {
        QFETCH(int, signalNumber);
        QuitSignals quitSignals;
        QVERIFY(quitSignals.isActive());
        QSignalSpy received(&quitSignals, &QuitSignals::received);
        QCOMPARE(::raise(signalNumber), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
        QCOMPARE(received.first().first().toInt(), signalNumber);
    }
};

QTEST_MAIN(QuitSignalsTest)
#include "QuitSignals.moc"
