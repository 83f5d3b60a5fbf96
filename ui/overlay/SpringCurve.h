#pragma once

#include <QEasingCurve>

// The capsule's spring as an easing curve: a damped oscillator released from rest at 0 towards 1, with a
// response (the period of its undamped swing) of 0.3 s and a damping fraction of 0.7, so that it overshoots
// by about 4.6 % once and settles. Qt's SpringAnimation has no such parameters, so the curve is computed.
namespace SpringCurve {

constexpr double kResponseSeconds = 0.3;
constexpr double kDampingFraction = 0.7;

// The position at `seconds` after release.
[[nodiscard]] double position(double seconds);
// The largest position reached, above 1: exp(-ζπ / √(1 - ζ²)) over 1.
[[nodiscard]] double overshoot();
// How long the animation runs: until the swing stays within 0.2 % of its end.
[[nodiscard]] int durationMs();
// The curve over durationMs(), ending exactly at 1.
[[nodiscard]] QEasingCurve easing();

} // namespace SpringCurve
