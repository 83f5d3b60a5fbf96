#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::engine {

class PassProfile;

// The threads of one session: they run every product (OpenBLAS stays single-threaded inside the tasks; the first
// pool of the process sets OpenBLAS to one thread) and the element-wise work between them, so one set of threads
// owns the cores.
//
// A decoded token makes dozens of small calls, so a call must cost microseconds: workers claim pieces of a
// call with one atomic increment, and only a worker that ran a piece reports it; the caller returns as soon as
// every piece is done, without waiting for workers that found nothing left. Between calls workers spin briefly
// (the next call of a token comes within microseconds), then sleep.
//
// The pieces shrink towards the end of a call: the first piece each thread takes is half its share, the next a
// quarter, and so on down to the grain, so that the threads finish within about one small piece of each other
// however unevenly they ran (a product's last tasks used to leave threads idle for a whole task), while a call
// still costs a few dozen claims.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    [[nodiscard]] int size() const { return static_cast<int>(m_workers.size()) + 1; }

    // Calls body(begin, end) on disjoint ranges covering [0, count), on all threads including the caller's;
    // returns when every range is done. Ranges hold at least `grain` items (except the last); a count of at
    // most `grain` runs on the caller's thread alone. One caller at a time.
    void parallelFor(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)> &body, std::int64_t grain = 1);

    // Where the calls record their pieces' time, or none (the default: then each call tests one null pointer).
    // Set between calls, by the one caller.
    void setProfile(PassProfile *profile) { m_profile = profile; }
    [[nodiscard]] PassProfile *profile() const { return m_profile; }
    // The kernel's ids of the calling thread and of every worker, in the order a profile numbers them.
    [[nodiscard]] std::vector<pid_t> threadIds() const;

private:
    void workerLoop(int thread);
    void runPieces(int thread);
    // Whether the last call and the current one so far were short enough for idle threads to spin.
    [[nodiscard]] bool shortCalls() const;
    // Plans the current call's pieces; returns how many.
    std::uint32_t planPieces(std::int64_t count, std::int64_t grain);
    // The items of piece `piece` of the current call.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> pieceRange(std::uint32_t piece) const;

    std::vector<std::jthread> m_workers;
    std::unique_ptr<std::atomic<pid_t>[]> m_workerIds;
    PassProfile *m_profile = nullptr;

    // The current call. Written by the caller before it publishes the call through m_ticket; read by a worker
    // only after it has claimed a piece of that call, which the caller waits for.
    const std::function<void(std::int64_t, std::int64_t)> *m_body = nullptr;
    // The pieces in runs of equal size, largest first: run r's pieces start at piece m_runPiece[r] and item
    // m_runItem[r] and hold m_runSize[r] items each; a last entry closes the last run.
    static constexpr int kMaxRuns = 48;
    std::array<std::uint32_t, kMaxRuns + 1> m_runPiece{};
    std::array<std::int64_t, kMaxRuns + 1> m_runItem{};
    std::array<std::int64_t, kMaxRuns> m_runSize{};

    std::atomic<std::uint64_t> m_ticket = 0;    // pieces of the call << 32 | next piece to claim
    std::atomic<std::uint32_t> m_done = 0;      // pieces finished
    std::atomic<std::uint32_t> m_calls = 0;     // counts published calls; sleeping workers wait on it
    std::atomic<int> m_sleeping = 0;
    std::atomic<std::int64_t> m_callStart = 0;       // steady clock, nanoseconds
    std::atomic<std::int64_t> m_lastCallNanos = 0;
    std::atomic<bool> m_stopping = false;
};

} // namespace quorvel::engine
