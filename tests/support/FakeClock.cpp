#include "FakeClock.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

struct FakeClock::Entry {
    std::chrono::nanoseconds interval{0};
    QPointer<QObject> context;
    bool hasContext = false;
    bool cancelled = false;
    std::function<void()> callback;
};

class FakeClock::Call final : public ScheduledCall
{
public:
    explicit Call(std::shared_ptr<Entry> entry)
        : m_entry(std::move(entry))
    {
    }
    ~Call() override { cancel(); }
    void cancel() override { m_entry->cancelled = true; }
    bool isActive() const override { return !m_entry->cancelled; }

private:
    std::shared_ptr<Entry> m_entry;
};

FakeClock::FakeClock(QDateTime start)
    : m_start(std::move(start))
{
}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const
{
    return m_start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
}

std::unique_ptr<ScheduledCall> FakeClock::schedule(Duration delay, Duration interval, QObject *context,
                                                   std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->interval = interval;
    entry->context = context;
    entry->hasContext = context != nullptr;
    entry->callback = std::move(callback);
    m_queue.emplace(std::pair{m_elapsed + delay, m_sequence++}, entry);
    return std::make_unique<Call>(entry);
}

std::unique_ptr<ScheduledCall> FakeClock::callAfter(Duration delay, QObject *context, std::function<void()> callback)
{
    return schedule(delay, Duration::zero(), context, std::move(callback));
}

std::unique_ptr<ScheduledCall> FakeClock::callEvery(Duration interval, QObject *context, std::function<void()> callback)
{
    return schedule(interval, interval, context, std::move(callback));
}

void FakeClock::advance(std::chrono::nanoseconds step)
{
    const auto target = m_elapsed + step;
    QCoreApplication::processEvents();
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        auto node = m_queue.extract(m_queue.begin());
        const auto dueAt = node.key().first;
        std::shared_ptr<Entry> entry = node.mapped();
        if (entry->cancelled || (entry->hasContext && !entry->context))
            continue;
        m_elapsed = dueAt;
        if (entry->interval > Duration::zero())
            m_queue.emplace(std::pair{dueAt + entry->interval, m_sequence++}, entry);
        else
            entry->cancelled = true;
        entry->callback();
        QCoreApplication::processEvents();
    }
    m_elapsed = target;
    QCoreApplication::processEvents();
}

int FakeClock::pendingCount() const
{
    int count = 0;
    for (const auto &[key, entry] : m_queue)
        count += entry->cancelled ? 0 : 1;
    return count;
}

bool FakeClock::hasCallAt(std::chrono::nanoseconds at) const
{
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [at](const auto &queued) { return queued.first.first == at && !queued.second->cancelled; });
}
