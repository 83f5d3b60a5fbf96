#include "engine/ThreadPool.h"

#include <algorithm>

namespace quorvel::engine {

ThreadPool::ThreadPool(int threads)
{
    const int workers = std::max(1, threads) - 1;
    m_workers.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_workers.clear();   // joins
}

void ThreadPool::parallelFor(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)> &body, std::int64_t grain)
{
    if (count <= 0)
        return;
    const std::int64_t threads = size();
    if (threads == 1 || count <= grain) {
        body(0, count);
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_body = &body;
        m_count = count;
        m_chunk = std::max(grain, (count + threads * 4 - 1) / (threads * 4));
        m_next = 0;
        m_busy = static_cast<int>(m_workers.size());
        ++m_generation;
    }
    m_wake.notify_all();
    runChunks();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_body = nullptr;
}

void ThreadPool::runChunks()
{
    for (;;) {
        std::int64_t begin;
        std::int64_t end;
        {
            const std::lock_guard lock(m_mutex);
            if (m_next >= m_count)
                return;
            begin = m_next;
            end = std::min(m_count, begin + m_chunk);
            m_next = end;
        }
        (*m_body)(begin, end);
    }
}

void ThreadPool::workerLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                return;
            seen = m_generation;
        }
        runChunks();
        {
            const std::lock_guard lock(m_mutex);
            if (--m_busy == 0)
                m_done.notify_one();
        }
    }
}

} // namespace quorvel::engine
