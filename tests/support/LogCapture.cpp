#include "LogCapture.h"

#include <QMutexLocker>

namespace {
// The capture in use and its lines are guarded by one mutex for the whole process: a message logged on another
// thread (a background save that outlives the test's capture) must not reach a capture being destroyed.
QMutex g_mutex;
LogCapture *g_active = nullptr;
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_mutex);
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_mutex);
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&g_mutex);
        if (!g_active)
            return;
        g_active->m_lines.append({QString::fromLatin1(context.category ? context.category : ""), type, message});
        previous = g_active->m_previous;
    }
    if (previous)
        previous(type, context, message);
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return m_lines;
}

QStringList LogCapture::texts(const QString &categorySuffix) const
{
    QStringList result;
    for (const Line &line : lines()) {
        if (categorySuffix.isEmpty() || line.category.endsWith(categorySuffix))
            result.append(line.text);
    }
    return result;
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    int n = 0;
    for (const Line &line : lines())
        n += line.text.contains(text) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    m_lines.clear();
}
