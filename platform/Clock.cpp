#include "platform/Clock.h"

#include <QTimer>

namespace {

class TimerCall final : public ScheduledCall
{
public:
    TimerCall(std::chrono::milliseconds delay, bool repeating, QObject *context, std::function<void()> callback)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(!repeating);
        m_timer.setInterval(delay);
        if (context)
            m_timer.moveToThread(context->thread());
        QObject::connect(&m_timer, &QTimer::timeout, context ? context : &m_timer,
                         [this, context = QPointer<QObject>(context), hasContext = context != nullptr,
                          callback = std::move(callback)] {
                             if (hasContext && !context)
                                 return;
                             callback();
                         });
        m_timer.start();
    }

    void cancel() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::nanoseconds SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

std::unique_ptr<ScheduledCall> SystemClock::callAfter(Duration delay, QObject *context, std::function<void()> callback)
{
    return std::make_unique<TimerCall>(delay, false, context, std::move(callback));
}

std::unique_ptr<ScheduledCall> SystemClock::callEvery(Duration interval, QObject *context, std::function<void()> callback)
{
    return std::make_unique<TimerCall>(interval, true, context, std::move(callback));
}

void SleepCancellation::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    if (auto wake = std::exchange(m_state->wake, {}))
        wake();
}

SleepAwaitable::SleepAwaitable(Clock &clock, Clock::Duration delay, SleepCancellation cancellation)
    : m_clock(clock)
    , m_delay(delay)
    , m_cancellation(std::move(cancellation))
{
}

SleepAwaitable::~SleepAwaitable()
{
    if (m_context)
        m_cancellation.m_state->wake = {};
}

bool SleepAwaitable::await_ready() const noexcept
{
    return m_cancellation.isCancelled();
}

void SleepAwaitable::await_suspend(std::coroutine_handle<> handle)
{
    // The context object lives on the awaiting thread, so the timer fires (and the coroutine resumes) there.
    m_context = std::make_unique<QObject>();
    auto resumed = std::make_shared<bool>(false);
    auto resumeOnce = [handle, resumed] {
        if (std::exchange(*resumed, true))
            return;
        handle.resume();
    };
    QPointer<QObject> context = m_context.get();
    m_cancellation.m_state->wake = [context, resumeOnce] {
        // Resume from the event loop, never from inside the canceller's own call stack.
        if (context)
            QMetaObject::invokeMethod(context, resumeOnce, Qt::QueuedConnection);
    };
    m_call = m_clock.callAfter(m_delay, m_context.get(), resumeOnce);
}
