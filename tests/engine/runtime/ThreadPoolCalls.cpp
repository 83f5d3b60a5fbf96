// The engine's thread pool: back-to-back calls, as a decoded token makes them, each covered exactly once; a call's
// last pieces small; and a pool that ends while its workers are still waking for its last call.
#include "engine/runtime/ThreadPool.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

    void endsInSmallPieces_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("grain");
        QTest::newRow("a product's tasks") << 8 << 504 << 1;
        QTest::newRow("elements in grains") << 4 << 100000 << 64;
        QTest::newRow("more threads than cores") << 24 << 940 << 1;
        QTest::newRow("grain not dividing the count") << 8 << 1001 << 7;
    }

    // A thread that takes the last piece of a call while the others have finished leaves them idle for as long as
    // that piece runs: the pieces covering the end of a call hold no more than the grain or a small part of a
    // thread's share, and none, but the very last, fewer than the grain.
    void endsInSmallPieces()
    {
        QFETCH(int, threads);
        QFETCH(int, count);
        QFETCH(int, grain);
        ThreadPool pool(threads);
        std::mutex mutex;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        pool.parallelFor(count, [&](std::int64_t begin, std::int64_t end) {
            std::lock_guard lock(mutex);
            ranges.emplace_back(begin, end);
        }, grain);
        std::sort(ranges.begin(), ranges.end());
        std::int64_t covered = 0;
        for (const auto &[begin, end] : ranges) {
            QCOMPARE(begin, covered);
            if (end != count)
                QVERIFY2(end - begin >= grain, qPrintable(QStringLiteral("[%1, %2) below the grain").arg(begin).arg(end)));
            covered = end;
        }
        QCOMPARE(covered, std::int64_t{count});
        const std::int64_t small = std::max<std::int64_t>(grain, count / (8 * threads));
        for (std::size_t i = ranges.size() - std::min<std::size_t>(ranges.size(), static_cast<std::size_t>(threads)); i < ranges.size(); ++i) {
            const auto [begin, end] = ranges[i];
            QVERIFY2(end - begin <= small, qPrintable(QStringLiteral("[%1, %2) among the last pieces, more than %3 items").arg(begin).arg(end).arg(small)));
        }
    }

    void endsWhileWorkersWakeForItsLastCall_data()
    {
        QTest::addColumn<int>("threads");
        // Against the old order of the two reads only more threads than cores (workers preempted between them)
        // hung, in half the runs; a session's own count is kept beside it.
        QTest::newRow("eight threads") << 8;
        QTest::newRow("more threads than cores") << 24;
    }

    // A session's pool ends (a model unloaded, the application quitting) right after its last call returns,
    // while workers that found no piece left may still be between waking and reading the next call. A worker that
    // missed the stop there would wait forever and the end would hang: a watchdog turns a pool that has not
    // ended within a minute into a failure with a message instead of a hung run.
    void endsWhileWorkersWakeForItsLastCall()
    {
        QFETCH(int, threads);
        constexpr int kPools = 1500;
        std::atomic<int> ended = 0;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::jthread watchdog([&] {
            constexpr auto kBound = std::chrono::seconds(60);
            int seen = -1;
            std::unique_lock lock(mutex);
            while (!done) {
                if (finished.wait_for(lock, kBound, [&] { return done || ended.load() != seen; }) && !done) {
                    seen = ended.load();
                    continue;
                }
                if (!done)
                    qFatal("pool %d of %d (%d threads) did not end within %lld s: a worker waits for a call that never comes",
                           ended.load() + 1, kPools, threads, static_cast<long long>(kBound.count()));
            }
        });
        std::atomic<std::int64_t> sum = 0;
        for (int i = 0; i < kPools; ++i) {
            {
                ThreadPool pool(threads);
                for (int call = 0; call < 1 + i % 3; ++call) {
                    pool.parallelFor(threads * 2, [&](std::int64_t begin, std::int64_t end) {
                        sum.fetch_add(end - begin, std::memory_order_relaxed);
                    });
                }
            }
            ended.fetch_add(1);
            finished.notify_one();
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_one();
        std::int64_t expected = 0;
        for (int i = 0; i < kPools; ++i)
            expected += std::int64_t{threads} * 2 * (1 + i % 3);
        QCOMPARE(sum.load(), expected);
    }
};

QTEST_GUILESS_MAIN(ThreadPoolCalls)
#include "ThreadPoolCalls.moc"
