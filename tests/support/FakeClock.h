#pragma once

#include "platform/Clock.h"

#include <QDateTime>

#include <map>
#include <memory>

// Virtual time for tests: nothing fires until the test advances the clock, and then every call that is
// due fires in time order (calls scheduled while advancing fire too when they fall inside the step).
class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    ~FakeClock() override;

    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] std::chrono::nanoseconds monotonicNow() const override { return m_elapsed; }
    [[nodiscard]] std::unique_ptr<ScheduledCall> callAfter(Duration delay, QObject *context,
                                                           std::function<void()> callback) override;
    [[nodiscard]] std::unique_ptr<ScheduledCall> callEvery(Duration interval, QObject *context,
                                                           std::function<void()> callback) override;

    // Moves time forward by `step`, firing what falls due, and processes posted events after each call
    // so that resumed coroutines run before the next one fires.
    void advance(std::chrono::nanoseconds step);
    [[nodiscard]] int pendingCount() const;
    // Whether a call is waiting to fire at `at` (monotonic time): a wait that has neither ended nor been cancelled
    // still holds it, so a test sees that nothing woke early without waiting in real time.
    [[nodiscard]] bool hasCallAt(std::chrono::nanoseconds at) const;

private:
    struct Entry;
    class Call;
    std::chrono::nanoseconds m_elapsed{0};
    QDateTime m_start;
    quint64 m_sequence = 0;
    std::map<std::pair<std::chrono::nanoseconds, quint64>, std::shared_ptr<Entry>> m_queue;

    std::unique_ptr<ScheduledCall> schedule(Duration delay, Duration interval, QObject *context,
                                            std::function<void()> callback);
};
