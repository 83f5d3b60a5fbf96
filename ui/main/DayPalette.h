#pragma once

#include <QColor>
#include <QPointF>

#include <span>

// The main window's background for one hour of the day: a base colour and two soft glows, blended
// linearly between eleven fixed stops over the 24 hours (the last stop blends into the first across
// midnight).
struct DayPalette {
    QColor base;
    QColor glowPrimary;
    QColor glowSecondary;
    QPointF primaryCenter;   // unit point: 0 to 1 across the view
    QPointF secondaryCenter;

    // Which two stops an hour falls between, and how far from the lower one (0 to 1).
    struct Bracket {
        int lower = 0;
        int upper = 0;
        double fraction = 0.0;
    };
    [[nodiscard]] static Bracket bracket(std::span<const double> stopHours, double hour);

    [[nodiscard]] static DayPalette at(double hour);
};
