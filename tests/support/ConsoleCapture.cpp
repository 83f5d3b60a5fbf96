#include "ConsoleCapture.h"

#include <cstdio>

#include <unistd.h>

ConsoleCapture::ConsoleCapture()
{
    std::fflush(stdout);
    if (!m_file.open())
        return;
    m_savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(m_file.handle(), STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture()
{
    if (m_savedStdout < 0)
        return;
    std::fflush(stdout);
    ::dup2(m_savedStdout, STDOUT_FILENO);
    ::close(m_savedStdout);
    // Let the captured text through afterwards, so a failing test still shows it.
    m_file.seek(0);
    const QByteArray text = m_file.readAll();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

QStringList ConsoleCapture::lines()
{
    std::fflush(stdout);
    m_file.seek(0);
    return QString::fromUtf8(m_file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
