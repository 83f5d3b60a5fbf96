#include "engine/runtime/ThreadPool.h"

#include "engine/runtime/PassProfile.h"

#include <unistd.h>

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace quorvel::engine {
namespace {

// How long an idle thread keeps polling before it sleeps: longer than the gaps between the calls of a decoded
// token, short enough to leave the cores to others soon after a run.
constexpr auto kSpin = std::chrono::microseconds(200);

// After a call at least this long (the encoder's products, its attention) idle threads poll only for kJoinSpin:
// a thread that polls for the end of a call or the next one holds a core that, on a busy desktop, one of the
// threads still multiplying could have had, but waking a sleeping thread costs tens of microseconds (more on a
// virtual machine, whose idle CPUs the hypervisor halts), paid at each of an encoder pass's hundreds of joins,
// while the threads of a call now end within a small piece of each other and the next call follows within
// microseconds. Short calls (a decoded token's dozens of them) spin for kSpin.
constexpr std::int64_t kLongCallNanos = 1'000'000;
constexpr auto kJoinSpin = std::chrono::microseconds(30);

std::int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Polls `ready` until it holds or `spin` has passed; returns whether it held.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::microseconds spin)
{
    const auto deadline = std::chrono::steady_clock::now() + spin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}

// OpenBLAS's thread count is process-wide: it is set once, to one, by the first pool, whoever makes it (a
// session, the loader, a test, a benchmark). A pool splits the big products into per-thread calls instead, so
// only one set of threads is ever busy (OpenBLAS's own workers spin in sched_yield between calls and would fight
// the pool for the cores), and concurrent sessions do not queue on OpenBLAS's shared thread server.
void configureBlasOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

} // namespace

ThreadPool::ThreadPool(int threads)
{
    configureBlasOnce();
    const int workers = std::max(1, threads) - 1;
    m_workerIds = std::make_unique<std::atomic<pid_t>[]>(static_cast<std::size_t>(workers));
    m_workers.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] {
            m_workerIds[static_cast<std::size_t>(i)].store(gettid(), std::memory_order_release);
            workerLoop(i + 1);
        });
}

std::vector<pid_t> ThreadPool::threadIds() const
{
    std::vector<pid_t> ids{gettid()};
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        pid_t id;
        while ((id = m_workerIds[i].load(std::memory_order_acquire)) == 0)   // a worker just started
            std::this_thread::yield();
        ids.push_back(id);
    }
    return ids;
}

ThreadPool::~ThreadPool()
{
    m_stopping = true;
    m_calls.fetch_add(1);
    m_calls.notify_all();
    m_workers.clear();   // joins
}

void ThreadPool::parallelFor(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)> &body, std::int64_t grain)
{
    if (count <= 0)
        return;
    const std::int64_t threads = size();
    if (threads == 1 || count <= grain) {
        if (m_profile) {
            const std::int64_t cpu = PassProfile::threadCpuNanos();
            body(0, count);
            m_profile->addPiece(0, PassProfile::threadCpuNanos() - cpu);
        } else {
            body(0, count);
        }
        return;
    }
    if (m_profile)
        m_profile->countCall();
    m_body = &body;
    const std::int64_t start = nowNanos();
    m_callStart.store(start, std::memory_order_relaxed);
    const std::uint32_t pieces = planPieces(count, grain);
    m_done.store(0, std::memory_order_relaxed);
    m_ticket.store(std::uint64_t{pieces} << 32, std::memory_order_release);
    m_calls.fetch_add(1);
    if (m_sleeping.load() > 0)
        m_calls.notify_all();

    runPieces(0);
    const auto finished = [&] { return m_done.load(std::memory_order_acquire) == pieces; };
    if (!spinUntil(finished, shortCalls() ? kSpin : kJoinSpin)) {
        for (std::uint32_t done; (done = m_done.load(std::memory_order_acquire)) != pieces;)
            m_done.wait(done, std::memory_order_acquire);
    }
    m_lastCallNanos.store(nowNanos() - start, std::memory_order_relaxed);
    m_body = nullptr;
}

std::uint32_t ThreadPool::planPieces(std::int64_t count, std::int64_t grain)
{
    // One piece a thread of each size, from half a thread's share halving down to the grain; the rest in pieces
    // of the grain, about two a thread.
    const std::int64_t threads = size();
    grain = std::max<std::int64_t>(1, grain);
    std::int64_t item = 0;
    std::uint32_t piece = 0;
    int run = 0;
    for (std::int64_t divisor = 2 * threads; item < count; divisor *= 2) {
        const std::int64_t left = count - item;
        std::int64_t pieceSize = std::max(grain, (count + divisor - 1) / divisor);
        std::int64_t runPieces = threads;
        if (pieceSize == grain || run == kMaxRuns - 1)
            runPieces = (left + pieceSize - 1) / pieceSize;   // the last run
        runPieces = std::min(runPieces, (left + pieceSize - 1) / pieceSize);
        m_runPiece[static_cast<std::size_t>(run)] = piece;
        m_runItem[static_cast<std::size_t>(run)] = item;
        m_runSize[static_cast<std::size_t>(run)] = pieceSize;
        ++run;
        piece += static_cast<std::uint32_t>(runPieces);
        item = std::min(count, item + runPieces * pieceSize);
    }
    m_runPiece[static_cast<std::size_t>(run)] = piece;
    m_runItem[static_cast<std::size_t>(run)] = count;
    return piece;
}

std::pair<std::int64_t, std::int64_t> ThreadPool::pieceRange(std::uint32_t piece) const
{
    int run = 0;
    while (piece >= m_runPiece[static_cast<std::size_t>(run) + 1])
        ++run;
    const auto r = static_cast<std::size_t>(run);
    const std::int64_t begin = m_runItem[r] + (piece - m_runPiece[r]) * m_runSize[r];
    return {begin, std::min(m_runItem[r + 1], begin + m_runSize[r])};
}

bool ThreadPool::shortCalls() const
{
    return m_lastCallNanos.load(std::memory_order_relaxed) < kLongCallNanos
        && nowNanos() - m_callStart.load(std::memory_order_relaxed) < kLongCallNanos;
}

void ThreadPool::runPieces(int thread)
{
    for (;;) {
        const std::uint64_t ticket = m_ticket.fetch_add(1, std::memory_order_acq_rel);
        const auto piece = static_cast<std::uint32_t>(ticket);
        const auto pieces = static_cast<std::uint32_t>(ticket >> 32);
        if (piece >= pieces)
            return;
        // Like the body, the plan is read only with a piece claimed: the caller changes it only between calls.
        const auto [begin, end] = pieceRange(piece);
        if (PassProfile *profile = m_profile) {
            const std::int64_t cpu = PassProfile::threadCpuNanos();
            (*m_body)(begin, end);
            profile->addPiece(thread, PassProfile::threadCpuNanos() - cpu);
        } else {
            (*m_body)(begin, end);
        }
        if (m_done.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces)
            m_done.notify_all();
    }
}

void ThreadPool::workerLoop(int thread)
{
    std::uint32_t seen = 0;
    for (;;) {
        const auto published = [&] { return m_calls.load(std::memory_order_acquire) != seen; };
        if (!published() && !spinUntil(published, shortCalls() ? kSpin : kJoinSpin)) {
            m_sleeping.fetch_add(1);
            m_calls.wait(seen);
            m_sleeping.fetch_sub(1);
        }
        // The stop is looked at after the call count is read: a worker that read the count the destructor
        // raised, having looked before the stop was set, would otherwise wait for a call that never comes.
        seen = m_calls.load(std::memory_order_acquire);
        if (m_stopping)
            return;
        runPieces(thread);
    }
}

} // namespace quorvel::engine
