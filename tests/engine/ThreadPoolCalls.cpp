// The engine's thread pool: back-to-back calls, as a decoded token makes them, each covered exactly once.
#include "engine/ThreadPool.h"

#include <QtTest>

#include <atomic>
#include <vector>

using namespace quorvel::engine;

class ThreadPoolCalls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void coversEveryIndexOnceInBackToBackCalls_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four threads") << 4;
        QTest::newRow("more threads than cores") << 24;
    }

    // Workers that wake late for one call must not run a piece of the next one twice, or of a finished one.
    void coversEveryIndexOnceInBackToBackCalls()
    {
        QFETCH(int, threads);
        ThreadPool pool(threads);
        std::vector<std::atomic<int>> hits(4096);
        for (int call = 0; call < 20000; ++call) {
            const std::int64_t count = 1 + (call * 7919) % 4096;
            const std::int64_t grain = 1 + call % 5;
            pool.parallelFor(count, [&](std::int64_t begin, std::int64_t end) {
                for (auto i = begin; i < end; ++i)
                    hits[static_cast<std::size_t>(i)].fetch_add(1, std::memory_order_relaxed);
            }, grain);
            for (std::int64_t i = 0; i < count; ++i) {
                if (hits[static_cast<std::size_t>(i)].exchange(0, std::memory_order_relaxed) != 1)
                    QFAIL(qPrintable(QStringLiteral("call %1: index %2 not run exactly once").arg(call).arg(i)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(ThreadPoolCalls)
#include "ThreadPoolCalls.moc"
