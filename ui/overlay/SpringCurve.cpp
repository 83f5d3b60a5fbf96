#include "ui/overlay/SpringCurve.h"

#include <cmath>
#include <numbers>

namespace SpringCurve {

namespace {
constexpr double kSettleTolerance = 0.002;

double angularFrequency()
{
    return 2 * std::numbers::pi / kResponseSeconds;
}

double curveAt(qreal progress)
{
    if (progress >= 1.0)
        return 1.0;
    return position(progress * durationMs() / 1000.0);
}
} // namespace

double position(double seconds)
{
    const double w0 = angularFrequency();
    const double zeta = kDampingFraction;
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * w0 * seconds) * (std::cos(wd * seconds) + zeta * w0 / wd * std::sin(wd * seconds));
}

double overshoot()
{
    const double zeta = kDampingFraction;
    return std::exp(-zeta * std::numbers::pi / std::sqrt(1 - zeta * zeta));
}

int durationMs()
{
    // The envelope e^(-ζω₀t) bounds the swing (times a factor near 1.4 for ζ = 0.7).
    const double envelope = 1 / std::sqrt(1 - kDampingFraction * kDampingFraction);
    const double seconds = std::log(envelope / kSettleTolerance) / (kDampingFraction * angularFrequency());
    return int(std::ceil(seconds * 1000));
}

QEasingCurve easing()
{
    QEasingCurve curve;
    curve.setCustomType(&curveAt);
    return curve;
}

} // namespace SpringCurve
