#include "platform/Clock.h"

#include "FakeClock.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QCoro::Task<bool> sleepThenMark(Clock &clock, Clock::Duration delay, SleepCancellation cancellation, int *marks)
{
    const bool completed = co_await sleepFor(clock, delay, std::move(cancellation));
    ++*marks;
    co_return completed;
}

} // namespace

class ClockTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fakeClockFiresInTimeOrder()
    {
        FakeClock clock;
        QObject context;
        QStringList fired;
        auto late = clock.callAfter(300ms, &context, [&] { fired << QStringLiteral("late"); });
        auto early = clock.callAfter(100ms, &context, [&] { fired << QStringLiteral("early"); });
        clock.advance(99ms);
        QVERIFY(fired.isEmpty());
        clock.advance(1ms);
        QCOMPARE(fired, QStringList{QStringLiteral("early")});
        clock.advance(200ms);
        QCOMPARE(fired, (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
        QCOMPARE(clock.monotonicNow(), std::chrono::nanoseconds(300ms));
    }

    void cancelledOrDestroyedCallsNeverFire()
    {
        FakeClock clock;
        int fired = 0;
        {
            QObject context;
            auto call = clock.callAfter(1s, &context, [&] { ++fired; });
            call->cancel();
            auto dropped = clock.callAfter(1s, &context, [&] { ++fired; });
            dropped.reset();
            auto orphan = clock.callAfter(1s, nullptr, [&] { ++fired; });
            auto kept = clock.callAfter(1s, &context, [&] { ++fired; });
            QCOMPARE(clock.pendingCount(), 2);
            clock.advance(500ms);
            QCOMPARE(fired, 0);
            clock.advance(500ms);
            QCOMPARE(fired, 2);
        }
        QObject gone;
        auto call = std::make_unique<QObject>();
        auto handle = clock.callAfter(1s, call.get(), [&] { ++fired; });
        call.reset(); // the context died: the call is dropped
        clock.advance(2s);
        QCOMPARE(fired, 2);
    }

    void repeatingCallsKeepTheirRhythm()
    {
        FakeClock clock;
        QObject context;
        QList<qint64> at;
        auto call = clock.callEvery(2s, &context, [&] {
            at << std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow()).count();
        });
        clock.advance(7s);
        QCOMPARE(at, (QList<qint64>{2000, 4000, 6000}));
        call->cancel();
        clock.advance(10s);
        QCOMPARE(at.size(), 3);
    }

    void sleepResumesAfterTheDelay()
    {
        FakeClock clock;
        int marks = 0;
        auto task = sleepThenMark(clock, 3s, {}, &marks);
        clock.advance(2999ms);
        QCOMPARE(marks, 0);
        clock.advance(1ms);
        QCOMPARE(marks, 1);
        QVERIFY(QCoro::waitFor(task));
    }

    void cancelledSleepResumesEarlyAndReportsIt()
    {
        FakeClock clock;
        int marks = 0;
        SleepCancellation cancellation;
        auto task = sleepThenMark(clock, 3s, cancellation, &marks);
        cancellation.cancel();
        QCOMPARE(marks, 0); // never resumed from inside the canceller
        QTRY_COMPARE(marks, 1);
        QVERIFY(!QCoro::waitFor(task));
        clock.advance(5s);
        QCOMPARE(marks, 1);
    }

    void systemClockFiresOnTheEventLoop()
    {
        SystemClock clock;
        QObject context;
        bool fired = false;
        auto call = clock.callAfter(1ms, &context, [&] { fired = true; });
        QTRY_VERIFY(fired);
        QVERIFY(clock.now().timeSpec() == Qt::UTC);
    }
};

QTEST_GUILESS_MAIN(ClockTest)
#include "Clock.moc"
