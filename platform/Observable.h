#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QVariant>

#include <optional>

#include <utility>

// Observable properties follow one rule: writing a comparable value that equals the stored one is silent;
// only a real change notifies. Object references, record lists and the application context always
// notify, so their setters assign and emit without calling this.
template<typename T, typename U>
[[nodiscard]] bool assignIfChanged(T &field, U &&value)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}

// Observable state is read and written on the GUI thread only.
inline void assertGuiThread()
{
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "assertGuiThread", "observable state touched off the GUI thread");
}

// A GUI-thread property's setter on `object`: `changed` is emitted only when the value really changes.
// Gives whether it did, for a setter with more to do on a change.
template<typename Object, typename T, typename U>
bool writeProperty(Object *object, void (Object::*changed)(), T &field, U &&value)
{
    assertGuiThread();
    if (!assignIfChanged(field, std::forward<U>(value)))
        return false;
    Q_EMIT (object->*changed)();
    return true;
}

// An optional property as QML reads it: its value, or null when there is none.
template<typename T>
[[nodiscard]] QVariant optionalVariant(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Writes observable state from any thread: at once on the owner's thread, else as a task queued to it
// (dropped when the owner goes first). A task may arrive after the state it was meant for has moved on:
// `update` checks that it still applies.
template<typename Update>
void updateOnOwnerThread(QObject *owner, Update &&update)
{
    if (QThread::currentThread() == owner->thread())
        std::forward<Update>(update)();
    else
        QMetaObject::invokeMethod(owner, std::forward<Update>(update), Qt::QueuedConnection);
}
