#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// A call scheduled on a Clock. Destroying the handle cancels the call; so does cancel().
class ScheduledCall
{
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

// Time as the application sees it: the wall clock, a monotonic clock and timers. Everything a user can
// feel (grace periods, limits, restore delays, retries) is scheduled here, so that tests can run it in
// virtual time (FakeClock) instead of sleeping.
class Clock
{
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;

    [[nodiscard]] virtual QDateTime now() const = 0;                         // wall clock, UTC
    [[nodiscard]] virtual std::chrono::nanoseconds monotonicNow() const = 0; // continuous clock

    // Runs `callback` once after `delay` on the thread of `context`, unless `context` is gone or the handle
    // was cancelled or destroyed first.
    [[nodiscard]] virtual std::unique_ptr<ScheduledCall> callAfter(Duration delay, QObject *context,
                                                                   std::function<void()> callback) = 0;
    // Runs `callback` every `interval` (the first time one interval from now) until cancelled.
    [[nodiscard]] virtual std::unique_ptr<ScheduledCall> callEvery(Duration interval, QObject *context,
                                                                   std::function<void()> callback) = 0;

    // Seconds between two monotonic readings.
    [[nodiscard]] static double secondsBetween(std::chrono::nanoseconds from, std::chrono::nanoseconds to)
    {
        return std::chrono::duration<double>(to - from).count();
    }
};

// A timer-backed clock for the running application.
class SystemClock final : public Clock
{
public:
    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] std::chrono::nanoseconds monotonicNow() const override;
    [[nodiscard]] std::unique_ptr<ScheduledCall> callAfter(Duration delay, QObject *context,
                                                           std::function<void()> callback) override;
    [[nodiscard]] std::unique_ptr<ScheduledCall> callEvery(Duration interval, QObject *context,
                                                           std::function<void()> callback) override;
};

// Cancels a pending sleep from outside the coroutine that awaits it. A cancelled sleep resumes at once
// and reports false, like a task cancelled during its sleep.
class SleepCancellation
{
public:
    void cancel();
    [[nodiscard]] bool isCancelled() const { return m_state->cancelled; }

private:
    friend class SleepAwaitable;
    struct State {
        bool cancelled = false;
        std::function<void()> wake;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// `co_await sleepFor(clock, 2s)` resumes on the awaiting thread after the delay; true when the full
// delay passed, false when it was cancelled first.
class SleepAwaitable
{
public:
    SleepAwaitable(Clock &clock, Clock::Duration delay, SleepCancellation cancellation);
    SleepAwaitable(SleepAwaitable &&) noexcept = default;
    ~SleepAwaitable();

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const noexcept { return !m_cancellation.isCancelled(); }

private:
    Clock &m_clock;
    Clock::Duration m_delay;
    SleepCancellation m_cancellation;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<ScheduledCall> m_call;
};

[[nodiscard]] inline SleepAwaitable sleepFor(Clock &clock, Clock::Duration delay,
                                             SleepCancellation cancellation = {})
{
    return SleepAwaitable(clock, delay, std::move(cancellation));
}
