#include "ui/main/DayPalette.h"

#include <array>

namespace {

// hour; base rgba; primary glow rgba; secondary glow rgba; primary centre xy; secondary centre xy
using Stop = std::array<double, 17>;
constexpr std::array<Stop, 11> kStops = {{
    {0, 0.1, 0.11, 0.14, 1, 0.15, 0.18, 0.35, 0.4, 0.12, 0.14, 0.28, 0.2, 0.7, 0.2, 0.3, 0.8},
    {3, 0.08, 0.09, 0.12, 1, 0.12, 0.14, 0.3, 0.35, 0.1, 0.12, 0.25, 0.18, 0.5, 0.4, 0.5, 0.7},
    {5, 0.18, 0.18, 0.22, 1, 0.25, 0.22, 0.35, 0.3, 0.35, 0.25, 0.2, 0.15, 0.7, 0.3, 0.2, 0.9},
    {6.5, 0.96, 0.92, 0.88, 1, 0.95, 0.72, 0.4, 0.4, 0.85, 0.6, 0.4, 0.22, 0.8, 0.6, 0.2, 0.4},
    {8.5, 0.95, 0.96, 0.97, 1, 0.55, 0.78, 0.95, 0.3, 0.95, 0.82, 0.55, 0.15, 0.6, 0.15, 0.3, 0.7},
    {12, 0.95, 0.96, 0.98, 1, 0.55, 0.8, 0.96, 0.25, 0.9, 0.85, 0.65, 0.12, 0.5, 0.1, 0.5, 0.85},
    {15, 0.97, 0.95, 0.91, 1, 0.95, 0.8, 0.45, 0.35, 0.6, 0.78, 0.92, 0.18, 0.7, 0.3, 0.2, 0.7},
    {17, 0.97, 0.93, 0.88, 1, 0.96, 0.75, 0.35, 0.42, 0.92, 0.65, 0.38, 0.22, 0.8, 0.5, 0.15, 0.3},
    {19, 0.96, 0.92, 0.9, 1, 0.95, 0.6, 0.4, 0.4, 0.85, 0.55, 0.5, 0.2, 0.85, 0.6, 0.1, 0.3},
    {20.5, 0.35, 0.33, 0.4, 1, 0.3, 0.25, 0.5, 0.35, 0.4, 0.3, 0.28, 0.15, 0.75, 0.7, 0.2, 0.3},
    {22, 0.14, 0.15, 0.18, 1, 0.18, 0.2, 0.38, 0.38, 0.15, 0.16, 0.3, 0.2, 0.7, 0.2, 0.3, 0.8},
}};

constexpr std::array<double, kStops.size()> stopHours()
{
    std::array<double, kStops.size()> hours{};
    for (std::size_t i = 0; i < kStops.size(); ++i)
        hours[i] = kStops[i][0];
    return hours;
}

QColor colorAt(const Stop &blended, std::size_t first)
{
    return QColor::fromRgbF(float(blended[first]), float(blended[first + 1]), float(blended[first + 2]),
                            float(blended[first + 3]));
}

} // namespace

DayPalette::Bracket DayPalette::bracket(std::span<const double> stopHours, double hour)
{
    if (stopHours.size() < 2)
        return {};
    const int last = int(stopHours.size()) - 1;
    const double first = stopHours.front();
    const double lastHour = stopHours.back();
    const double span = first + 24.0 - lastHour;
    const auto across = [&](double offset) {
        return Bracket{last, 0, span > 0 ? offset / span : 0.0};
    };
    if (hour <= first)
        return across(hour + 24.0 - lastHour);
    if (hour >= lastHour)
        return across(hour - lastHour);
    for (int i = 0; i < last; ++i) {
        const double from = stopHours[std::size_t(i)];
        const double to = stopHours[std::size_t(i) + 1];
        if (from <= hour && hour < to)
            return {i, i + 1, to > from ? (hour - from) / (to - from) : 0.0};
    }
    return {};
}

DayPalette DayPalette::at(double hour)
{
    static constexpr auto hours = stopHours();
    const Bracket b = bracket(hours, hour);
    const Stop &a = kStops[std::size_t(b.lower)];
    const Stop &z = kStops[std::size_t(b.upper)];
    Stop blended{};
    for (std::size_t i = 0; i < blended.size(); ++i)
        blended[i] = a[i] + b.fraction * (z[i] - a[i]);
    return {colorAt(blended, 1), colorAt(blended, 5), colorAt(blended, 9), QPointF(blended[13], blended[14]),
            QPointF(blended[15], blended[16])};
}
