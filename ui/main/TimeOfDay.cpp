#include "ui/main/TimeOfDay.h"

#include "platform/Clock.h"
#include "ui/shared/Theme.h"

#include <QTime>

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace TimeOfDay {

double hourFraction(const QTime &time)
{
    return time.hour() + time.minute() / 60.0 + time.second() / 3600.0;
}

bool isDarkPhase(double hour)
{
    return hour < 6.0 || hour >= 20.0;
}

QColor sunColor(double hour)
{
    if (hour >= 6.0 && hour <= 19.0)
        return Theme::brandGold();
    if (hour > 4.0 && hour < 20.0)
        return QColor::fromRgbF(0.9f, 0.75f, 0.5f);
    return QColor::fromRgbF(0.7f, 0.75f, 0.85f);
}

QPointF sunPoint(double hour, QSizeF dial, double sunSize)
{
    const double angle = (hour / 24.0 * 360.0 - 90.0) * std::numbers::pi / 180.0;
    const double radius = (std::min(dial.width(), dial.height()) - sunSize) * 0.5;
    return {dial.width() / 2 + radius * std::cos(angle), dial.height() / 2 + radius * std::sin(angle)};
}

double hourAtPoint(QPointF location, QSizeF dial)
{
    double angle = std::atan2(location.y() - dial.height() / 2, location.x() - dial.width() / 2) + std::numbers::pi / 2;
    if (angle < 0)
        angle += 2 * std::numbers::pi;
    const double hour = angle / (2 * std::numbers::pi) * 24.0;
    // Straight above the centre the angle comes out as a full turn: that is midnight, not 24:00.
    return hour >= 24.0 || !std::isfinite(hour) ? 0.0 : hour;
}

QString timeText(double hour)
{
    // Minutes from the value itself, truncated: a dragged 23.99994 is 11:59 PM, never midnight. Only the
    // float error of an hour built from a clock time (09:59:00 is 9.98333…, whose minutes come out as
    // 598.99999…) is forgiven, a margin far below the 0.06 s that a drag can land short of a minute.
    constexpr double kClockError = 1e-6; // in minutes
    const double minutesOfDay = std::isfinite(hour) ? std::floor(hour * 60.0 + kClockError) : 0.0;
    const long long minutes = (static_cast<long long>(minutesOfDay) % 1440 + 1440) % 1440;
    const int h24 = int(minutes / 60);
    const int minute = int(minutes % 60);
    const int shown = h24 == 0 ? 12 : (h24 > 12 ? h24 - 12 : h24);
    return QString::asprintf("%d:%02d %s", shown, minute, h24 < 12 ? "AM" : "PM");
}

} // namespace TimeOfDay

TimeOfDayModel::TimeOfDayModel(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    m_liveHour = TimeOfDay::hourFraction(m_clock.now().toLocalTime().time());
    m_palette = DayPalette::at(m_liveHour);
    m_ticker = m_clock.callEvery(1s, this, [this] { tick(); });
}

TimeOfDayModel::~TimeOfDayModel() = default;

QPointF TimeOfDayModel::sunPoint(double hour, double dialWidth, double dialHeight, double sunSize) const
{
    return TimeOfDay::sunPoint(hour, QSizeF(dialWidth, dialHeight), sunSize);
}

void TimeOfDayModel::dragSun(double x, double y, double dialWidth, double dialHeight)
{
    setOverrideHour(TimeOfDay::hourAtPoint(QPointF(x, y), QSizeF(dialWidth, dialHeight)));
}

void TimeOfDayModel::setOverrideHour(std::optional<double> hour)
{
    if (m_overrideHour == hour)
        return;
    const double before = shownHour();
    setEasesChange(true);
    m_overrideHour = hour;
    updatePalette(before);
    // Setting or clearing the override changes hasOverride even when the hour stays the same.
    if (shownHour() == before)
        Q_EMIT shownHourChanged();
}

void TimeOfDayModel::tick()
{
    const double hour = TimeOfDay::hourFraction(m_clock.now().toLocalTime().time());
    if (hour == m_liveHour)
        return;
    const double before = m_liveHour;
    m_liveHour = hour;
    Q_EMIT liveHourChanged();
    if (hasOverride())
        return;
    setEasesChange(false);
    // What the window draws follows the clock by the minute: a second moves the colours by far less than
    // one step of 256 and the sun by a hundredth of a pixel, yet each change would redraw the whole
    // window, which a software renderer pays for on the CPU.
    const auto minute = [](double h) { return std::floor(h * 60.0 + 1e-6); };
    if (minute(before) == minute(hour))
        return;
    m_palette = DayPalette::at(hour);
    Q_EMIT shownHourChanged();
}

void TimeOfDayModel::setEasesChange(bool eases)
{
    if (std::exchange(m_easesChange, eases) != eases)
        Q_EMIT easesChangeChanged();
}

void TimeOfDayModel::updatePalette(double before)
{
    if (shownHour() == before)
        return;
    m_palette = DayPalette::at(shownHour());
    Q_EMIT shownHourChanged();
}
