#include "LogCapture.h"

#include <QMutexLocker>

namespace {
LogCapture *g_active = nullptr;
}

LogCapture::LogCapture()
{
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (LogCapture *self = g_active) {
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines.append({QString::fromLatin1(context.category ? context.category : ""), type, message});
        }
        if (self->m_previous)
            self->m_previous(type, context, message);
    }
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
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
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}
