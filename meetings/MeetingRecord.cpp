#include "meetings/MeetingRecord.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A hundred years of seconds: far beyond any meeting, far inside a 64-bit integer and a date's range.
constexpr double kMaxSeconds = 100.0 * 366 * 24 * 3600;

// The locale's long date without the weekday and with the month abbreviated ("MMM d, yyyy" in English,
// "d. MMM yyyy" in German): the platform's abbreviated date style.
QString abbreviatedDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(u"dddd, "_s).remove(u"dddd "_s).remove(u"dddd"_s);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return format.trimmed();
}

} // namespace

qint64 wholeSecondsOf(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    return qint64(std::trunc(std::clamp(seconds, -kMaxSeconds, kMaxSeconds)));
}

QString MeetingRecord::displayTitle() const
{
    if (title)
        return *title;
    const QLocale locale;
    const QDateTime local = startedAt.toLocalTime();
    return u"Meeting "_s + locale.toString(local.date(), abbreviatedDateFormat(locale)) + u", "_s
           + locale.toString(local.time(), QLocale::ShortFormat);
}

QString MeetingRecord::durationText() const
{
    const qint64 seconds = wholeSecondsOf(durationS);
    if (seconds < 60)
        return QString::number(seconds) + u's';
    return QString::number(seconds / 60) + u"m "_s + QString::number(seconds % 60) + u's';
}
