#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <type_traits>
#include <utility>

// The shared pool for CPU-heavy steps (encoding, large JSON, regular expressions over long texts,
// inference). Network I/O never goes here: it is asynchronous on the GUI event loop.
[[nodiscard]] QThreadPool &backgroundPool();

// `co_await onBackgroundPool([copies] { return work(); })` runs the work on the pool and resumes the
// awaiting coroutine on its own thread with the result. The work must own copies of what it reads and
// touch no QObject.
template<typename Work>
[[nodiscard]] auto onBackgroundPool(Work &&work)
{
    return QtConcurrent::run(&backgroundPool(), std::forward<Work>(work));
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
