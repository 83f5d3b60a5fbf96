#include "platform/Logging.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <cstdio>

void printConsoleLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString formatSeconds(double seconds, int decimals)
{
    return QString::asprintf("%.*f", decimals, seconds);
}

qint64 wholeMilliseconds(double seconds)
{
    return qint64(std::trunc(seconds * 1000.0));
}

qint64 perceivedLength(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
