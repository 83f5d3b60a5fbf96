#include "platform/Async.h"
#include "platform/Observable.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

QCoro::Task<bool> workOnThePool(QThread **workedOn, QThread **resumedOn)
{
    auto work = onBackgroundPool([] { return QThread::currentThread(); });
    *workedOn = co_await work;
    *resumedOn = QThread::currentThread();
    co_return true;
}

QCoro::Task<> finishLater(QPointer<QObject> target, int *finished, int *ended)
{
    auto work = onBackgroundPool([] { QThread::msleep(10); });
    co_await work;
    ++*ended;
    if (target) // the detached task holds only a weak reference
        ++*finished;
}

class Flag : public QObject
{
    Q_OBJECT
public:
    void set(bool value)
    {
        if (assignIfChanged(m_value, value))
            Q_EMIT changed();
    }
Q_SIGNALS:
    void changed();

private:
    bool m_value = false;
};

} // namespace

class AsyncTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void poolWorkResumesOnTheAwaitingThread()
    {
        QThread *workedOn = nullptr;
        QThread *resumedOn = nullptr;
        QVERIFY(QCoro::waitFor(workOnThePool(&workedOn, &resumedOn)));
        QVERIFY(workedOn != QThread::currentThread());
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void detachedTasksRunToTheEndAndCheckTheirTarget()
    {
        int finished = 0;
        int ended = 0;
        QObject kept;
        detach(finishLater(&kept, &finished, &ended));
        auto gone = std::make_unique<QObject>();
        detach(finishLater(gone.get(), &finished, &ended));
        gone.reset();
        QTRY_COMPARE(ended, 2);
        QCOMPARE(finished, 1);
    }

    void postedWorkRunsOnlyWhileItsContextLives()
    {
        int ran = 0;
        QObject kept;
        postToGuiThread(&kept, [&] { ++ran; });
        {
            QObject gone;
            postToGuiThread(&gone, [&] { ran += 100; });
        }
        QCOMPARE(ran, 0); // never from inside the caller
        QTRY_COMPARE(ran, 1);
    }

    void equalWritesAreSilent()
    {
        Flag flag;
        QSignalSpy spy(&flag, &Flag::changed);
        flag.set(false);
        flag.set(true);
        flag.set(true);
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_GUILESS_MAIN(AsyncTest)
#include "Async.moc"
