#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvel::engine {

class ThreadPool;

// Where the time of one stretch of a session's work (an encoder pass) goes: by operation, the caller's wall time
// and every thread's time running pieces of the pool's calls in it; by thread, busy (on a CPU inside a piece),
// run delay (runnable but not running, from the kernel's schedstat) and waiting (neither: idle at the end of a
// call, spinning or asleep until the next).
//
// A pool records into the profile it is given (ThreadPool::setProfile); without one, each call and each
// ProfiledStep costs one test of a null pointer. Not for production runs: each piece reads the thread's CPU clock.
class PassProfile {
public:
    static constexpr int kMaxOperations = 64;
    static constexpr int kMaxThreads = 256;

    struct Operation {
        std::string name;            // "outer: inner" for nested steps
        std::int64_t calls = 0;      // the pool's calls (each one a join) made under it
        double wallSeconds = 0.0;    // the caller's time in it, not counting steps nested inside
        double busySeconds = 0.0;    // all threads' CPU time in pieces of its calls
    };
    struct Thread {
        double busySeconds = 0.0;
        double runDelaySeconds = 0.0;
        double waitingSeconds = 0.0;
    };

    // Reads every thread's schedstat and starts the clock; `threads` as ThreadPool::threadIds gives them.
    void start(std::span<const pid_t> threads);
    void stop();

    [[nodiscard]] double wallSeconds() const { return m_wallSeconds; }
    [[nodiscard]] const std::vector<Operation> &operations() const { return m_operations; }
    [[nodiscard]] std::vector<Thread> threads() const;

    // The pool's hooks. A call's operation is read by the pieces that run it; steps change only between calls.
    void countCall() { ++m_operations[static_cast<std::size_t>(m_current)].calls; }
    [[nodiscard]] static std::int64_t threadCpuNanos();
    void addPiece(int thread, std::int64_t cpuNanos)
    {
        m_busy[static_cast<std::size_t>(thread)].nanos[static_cast<std::size_t>(m_current)] += cpuNanos;
    }

    // ProfiledStep's.
    void enter(const char *name);
    void leave();

private:
    int operationFor(const std::string &name);
    void closeSegment();

    struct alignas(64) ThreadBusy {
        std::array<std::int64_t, kMaxOperations> nanos{};
    };
    struct Schedstat {
        std::int64_t onCpu = 0, runDelay = 0;
    };
    static Schedstat readSchedstat(pid_t thread);

    std::vector<Operation> m_operations;
    std::vector<ThreadBusy> m_busy;
    std::vector<pid_t> m_threadIds;
    std::vector<Schedstat> m_startStats, m_stopStats;
    std::vector<std::string> m_stack;
    int m_current = 0;
    std::int64_t m_segmentStart = 0;
    std::int64_t m_start = 0;
    double m_wallSeconds = 0.0;
};

// Names the work the pool does until it ends (the pool's profile, if any, records under it).
class ProfiledStep {
public:
    ProfiledStep(ThreadPool &pool, const char *name);
    ~ProfiledStep();
    ProfiledStep(const ProfiledStep &) = delete;
    ProfiledStep &operator=(const ProfiledStep &) = delete;

private:
    PassProfile *m_profile;
};

// A profile as text: the operations by time, then the threads.
[[nodiscard]] std::string formatProfile(const PassProfile &profile);

} // namespace quorvel::engine
