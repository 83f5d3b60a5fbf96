#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

// The shared pool for CPU-heavy steps (encoding, large JSON, regular expressions over long texts,
// inference). Network I/O never goes here: it is asynchronous on the GUI event loop.
[[nodiscard]] QThreadPool &backgroundPool();

// The result of work running on the pool. Name it, then await it; the coroutine resumes on its own thread:
//     auto hashing = onBackgroundPool([path] { return sha256Of(path); });
//     const QByteArray digest = co_await hashing;
// Awaiting it as a temporary does not compile on purpose: g++ 12 mishandles a capturing lambda written
// inside the co_await expression itself (`co_await onBackgroundPool([path] { ... })`) and releases the
// captured copies twice.
template<typename T>
class [[nodiscard]] BackgroundWork
{
public:
    explicit BackgroundWork(QFuture<T> future)
        : m_future(std::move(future))
    {
    }

    class Awaiter
    {
    public:
        explicit Awaiter(QFuture<T> &future)
            : m_future(future)
        {
        }
        bool await_ready() const { return m_future.isFinished(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_watcher = std::make_unique<QFutureWatcher<T>>();
            QObject::connect(m_watcher.get(), &QFutureWatcherBase::finished, m_watcher.get(), [handle] { handle.resume(); });
            m_watcher->setFuture(m_future);
        }
        T await_resume()
        {
            if (m_watcher) // resumed from inside its signal: not deleted there
                m_watcher.release()->deleteLater();
            if constexpr (!std::is_void_v<T>)
                return m_future.result();
        }

    private:
        QFuture<T> &m_future;
        std::unique_ptr<QFutureWatcher<T>> m_watcher;
    };

    Awaiter operator co_await() & { return Awaiter(m_future); }
    Awaiter operator co_await() && = delete; // name the work first: see above

    [[nodiscard]] QFuture<T> &future() { return m_future; }

private:
    QFuture<T> m_future;
};

// Runs the work on the shared pool. The work must own copies of what it reads and touch no QObject.
template<typename Work>
[[nodiscard]] auto onBackgroundPool(Work &&work)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    return BackgroundWork<Result>(QtConcurrent::run(&backgroundPool(), std::forward<Work>(work)));
}

// Runs `fn` on the GUI thread soon, only while `context` still exists.
template<typename Fn>
void postToGuiThread(QObject *context, Fn &&fn)
{
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Starts a coroutine without awaiting it. The task runs to completion on its own; it must hold only
// weak references (QPointer) or owned copies of what it touches.
template<typename T>
void detach(QCoro::Task<T> &&task)
{
    [[maybe_unused]] auto dropped = std::move(task);
}
