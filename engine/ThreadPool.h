#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::engine {

// A fixed set of worker threads for the element-wise work between matrix products. Workers sleep on a
// condition variable between jobs, so they leave the cores to OpenBLAS while it runs.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    [[nodiscard]] int size() const { return static_cast<int>(m_workers.size()) + 1; }

    // Calls body(begin, end) on disjoint ranges covering [0, count), on all threads including the caller's;
    // returns when every range is done. Ranges hold at least `grain` items (except the last).
    void parallelFor(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)> &body, std::int64_t grain = 1);

private:
    void workerLoop();
    void runChunks();

    std::vector<std::jthread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::uint64_t m_generation = 0;
    int m_busy = 0;
    bool m_stopping = false;

    const std::function<void(std::int64_t, std::int64_t)> *m_body = nullptr;
    std::int64_t m_count = 0;
    std::int64_t m_chunk = 1;
    std::int64_t m_next = 0;   // guarded by m_mutex
};

} // namespace quorvel::engine
