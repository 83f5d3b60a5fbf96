#pragma once

#include "ui/main/DayPalette.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class Clock;
class QTime;
class ScheduledCall;

// The rules of the hour the main window shows: its day phase, the sun dial's geometry, colour and time
// text, and the hour a drag on the dial picks. Hours run from 0 to under 24, fractional.
namespace TimeOfDay {
[[nodiscard]] double hourFraction(const QTime &time);
// Night before 06:00 and from 20:00.
[[nodiscard]] bool isDarkPhase(double hour);
[[nodiscard]] QColor sunColor(double hour);
// Midnight at the top, 06:00 on the right, noon at the bottom, on a circle that keeps the sun inside.
[[nodiscard]] QPointF sunPoint(double hour, QSizeF dial, double sunSize);
// The hour at the angle of a point of the dial, wrapped into [0, 24).
[[nodiscard]] double hourAtPoint(QPointF location, QSizeF dial);
// "9:59 AM": 12-hour clock, whole minutes (never rounded up), midnight and noon as 12.
[[nodiscard]] QString timeText(double hour);
} // namespace TimeOfDay

// The hour the main window shows: the local time, refreshed every second on the clock, or the hour the
// user dragged the sun dial to until "Now" returns to the clock. Everything that follows the hour (the
// background palette, the day phase, the dial) is a property here.
class TimeOfDayModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the application")
    Q_PROPERTY(double liveHour READ liveHour NOTIFY liveHourChanged)
    Q_PROPERTY(bool hasOverride READ hasOverride NOTIFY shownHourChanged)
    Q_PROPERTY(double shownHour READ shownHour NOTIFY shownHourChanged)
    Q_PROPERTY(bool isDarkPhase READ isDarkPhase NOTIFY shownHourChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY shownHourChanged)
    Q_PROPERTY(QColor sunColor READ sunColor NOTIFY shownHourChanged)
    Q_PROPERTY(QColor base READ base NOTIFY shownHourChanged)
    Q_PROPERTY(QColor glowPrimary READ glowPrimary NOTIFY shownHourChanged)
    Q_PROPERTY(QColor glowSecondary READ glowSecondary NOTIFY shownHourChanged)
    Q_PROPERTY(QPointF primaryCenter READ primaryCenter NOTIFY shownHourChanged)
    Q_PROPERTY(QPointF secondaryCenter READ secondaryCenter NOTIFY shownHourChanged)
    // Whether the background eases into the hour now shown (over 0.3 s): after a drag or "Now", not after
    // the clock's tick, whose second is too small to see and would keep the window drawing.
    Q_PROPERTY(bool easesChange READ easesChange NOTIFY easesChangeChanged)

public:
    explicit TimeOfDayModel(Clock &clock, QObject *parent = nullptr);
    ~TimeOfDayModel() override;

    [[nodiscard]] double liveHour() const { return m_liveHour; }
    [[nodiscard]] std::optional<double> overrideHour() const { return m_overrideHour; }
    [[nodiscard]] bool hasOverride() const { return m_overrideHour.has_value(); }
    [[nodiscard]] double shownHour() const { return m_overrideHour.value_or(m_liveHour); }
    [[nodiscard]] bool isDarkPhase() const { return TimeOfDay::isDarkPhase(shownHour()); }
    [[nodiscard]] QString timeText() const { return TimeOfDay::timeText(shownHour()); }
    [[nodiscard]] QColor sunColor() const { return TimeOfDay::sunColor(shownHour()); }
    [[nodiscard]] QColor base() const { return m_palette.base; }
    [[nodiscard]] QColor glowPrimary() const { return m_palette.glowPrimary; }
    [[nodiscard]] QColor glowSecondary() const { return m_palette.glowSecondary; }
    [[nodiscard]] QPointF primaryCenter() const { return m_palette.primaryCenter; }
    [[nodiscard]] QPointF secondaryCenter() const { return m_palette.secondaryCenter; }
    [[nodiscard]] bool easesChange() const { return m_easesChange; }

    // The sun's centre on a dial of that size, for the hour given (the view passes shownHour).
    Q_INVOKABLE [[nodiscard]] QPointF sunPoint(double hour, double dialWidth, double dialHeight, double sunSize) const;
    // A drag on the dial at (x, y) in its own coordinates sets the override hour.
    Q_INVOKABLE void dragSun(double x, double y, double dialWidth, double dialHeight);
    void setOverrideHour(std::optional<double> hour);
    // "Now": follow the clock again.
    Q_INVOKABLE void followClock() { setOverrideHour(std::nullopt); }
    // Reads the clock again (the timer does it every second).
    void tick();

Q_SIGNALS:
    void liveHourChanged();
    // What follows the shown hour is to be drawn again: at each drag and "Now", and while the window
    // follows the clock, at each new minute.
    void shownHourChanged();
    // Before the change of the hour it applies to.
    void easesChangeChanged();

private:
    void updatePalette(double before);
    void setEasesChange(bool eases);

    Clock &m_clock;
    double m_liveHour = 0.0;
    std::optional<double> m_overrideHour;
    bool m_easesChange = false;
    DayPalette m_palette;
    std::unique_ptr<ScheduledCall> m_ticker;
};
