#pragma once

#include <QCoreApplication>
#include <QThread>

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
