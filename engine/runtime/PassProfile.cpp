#include "engine/runtime/PassProfile.h"

#include "engine/runtime/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace quorvel::engine {
namespace {

std::int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double kNano = 1e-9;

} // namespace

std::int64_t PassProfile::threadCpuNanos()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

PassProfile::Schedstat PassProfile::readSchedstat(pid_t thread)
{
    // "time on a CPU, time runnable on a run queue, time slices", in nanoseconds.
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    Schedstat stat;
    file >> stat.onCpu >> stat.runDelay;
    return stat;
}

void PassProfile::start(std::span<const pid_t> threads)
{
    m_threadIds.assign(threads.begin(), threads.end());
    m_threadIds.resize(std::min<std::size_t>(m_threadIds.size(), kMaxThreads));
    m_busy.assign(m_threadIds.size(), ThreadBusy{});
    m_operations.clear();
    m_stack.clear();
    m_current = operationFor("(between steps)");
    m_startStats.clear();
    for (const pid_t thread : m_threadIds)
        m_startStats.push_back(readSchedstat(thread));
    m_start = m_segmentStart = nowNanos();
}

void PassProfile::stop()
{
    closeSegment();
    m_wallSeconds = static_cast<double>(nowNanos() - m_start) * kNano;
    m_stopStats.clear();
    for (const pid_t thread : m_threadIds)
        m_stopStats.push_back(readSchedstat(thread));
    for (std::size_t op = 0; op < m_operations.size(); ++op) {
        std::int64_t busy = 0;
        for (const auto &thread : m_busy)
            busy += thread.nanos[op];
        m_operations[op].busySeconds = static_cast<double>(busy) * kNano;
    }
}

std::vector<PassProfile::Thread> PassProfile::threads() const
{
    std::vector<Thread> result;
    for (std::size_t t = 0; t < m_threadIds.size() && t < m_stopStats.size(); ++t) {
        Thread thread;
        std::int64_t busy = 0;
        for (const std::int64_t nanos : m_busy[t].nanos)
            busy += nanos;
        thread.busySeconds = static_cast<double>(busy) * kNano;
        thread.runDelaySeconds = static_cast<double>(m_stopStats[t].runDelay - m_startStats[t].runDelay) * kNano;
        thread.waitingSeconds = std::max(0.0, m_wallSeconds - thread.busySeconds - thread.runDelaySeconds);
        result.push_back(thread);
    }
    return result;
}

int PassProfile::operationFor(const std::string &name)
{
    for (std::size_t i = 0; i < m_operations.size(); ++i) {
        if (m_operations[i].name == name)
            return static_cast<int>(i);
    }
    if (m_operations.size() == kMaxOperations)
        return kMaxOperations - 1;   // the rest share the last row
    m_operations.push_back({name});
    return static_cast<int>(m_operations.size()) - 1;
}

void PassProfile::closeSegment()
{
    const std::int64_t now = nowNanos();
    m_operations[static_cast<std::size_t>(m_current)].wallSeconds += static_cast<double>(now - m_segmentStart) * kNano;
    m_segmentStart = now;
}

void PassProfile::enter(const char *name)
{
    closeSegment();
    m_stack.push_back(m_stack.empty() ? std::string(name) : m_stack.back() + ": " + name);
    m_current = operationFor(m_stack.back());
}

void PassProfile::leave()
{
    closeSegment();
    m_stack.pop_back();
    m_current = m_stack.empty() ? 0 : operationFor(m_stack.back());
}

ProfiledStep::ProfiledStep(ThreadPool &pool, const char *name)
    : m_profile(pool.profile())
{
    if (m_profile)
        m_profile->enter(name);
}

ProfiledStep::~ProfiledStep()
{
    if (m_profile)
        m_profile->leave();
}

std::string formatProfile(const PassProfile &profile)
{
    const auto threads = profile.threads();
    const double threadCount = static_cast<double>(std::max<std::size_t>(1, threads.size()));
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "  %-28s %6s %9s %6s %11s %7s\n", "operation", "joins", "wall ms", "share", "busy thr-ms",
                  "idle");
    text += line;
    auto operations = profile.operations();
    std::stable_sort(operations.begin(), operations.end(),
                     [](const auto &a, const auto &b) { return a.wallSeconds > b.wallSeconds; });
    for (const auto &op : operations) {
        if (op.wallSeconds <= 0.0 && op.calls == 0)
            continue;
        // Idle: the share of the threads' time in the operation that no piece used (waiting at its joins, run
        // delay, the caller's serial work).
        const double offered = op.wallSeconds * threadCount;
        std::snprintf(line, sizeof line, "  %-28s %6lld %9.1f %5.1f%% %11.1f %6.1f%%\n", op.name.c_str(),
                      static_cast<long long>(op.calls), 1000.0 * op.wallSeconds, 100.0 * op.wallSeconds / profile.wallSeconds(),
                      1000.0 * op.busySeconds, offered > 0.0 ? 100.0 * std::max(0.0, 1.0 - op.busySeconds / offered) : 0.0);
        text += line;
    }
    std::snprintf(line, sizeof line, "  %-8s %9s %9s %9s %11s\n", "thread", "busy ms", "waiting", "run delay", "of the pass");
    text += line;
    double busy = 0.0, waiting = 0.0, delay = 0.0;
    for (std::size_t t = 0; t < threads.size(); ++t) {
        const auto &thread = threads[t];
        busy += thread.busySeconds;
        waiting += thread.waitingSeconds;
        delay += thread.runDelaySeconds;
        std::snprintf(line, sizeof line, "  %-8s %9.1f %9.1f %9.1f %10.1f%%\n", t == 0 ? "caller" : std::to_string(t).c_str(),
                      1000.0 * thread.busySeconds, 1000.0 * thread.waitingSeconds, 1000.0 * thread.runDelaySeconds,
                      100.0 * thread.busySeconds / profile.wallSeconds());
        text += line;
    }
    const double all = profile.wallSeconds() * threadCount;
    std::snprintf(line, sizeof line, "  all threads: busy %.1f %%, waiting %.1f %%, run delay %.1f %% of %.0f thread-ms\n",
                  100.0 * busy / all, 100.0 * waiting / all, 100.0 * delay / all, 1000.0 * all);
    text += line;
    return text;
}

} // namespace quorvel::engine
