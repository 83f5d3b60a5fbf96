// The overlay capsule's spring: its curve overshoots as a damping fraction of 0.7 does, at the time a
// 0.3 s response gives, and comes to rest at exactly 1.
#include "ui/overlay/SpringCurve.h"

#include <QTest>

#include <cmath>
#include <numbers>

class SpringCurveTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void overshootsOnceAsTheDampingSays()
    {
        // The textbook figure for ζ = 0.7.
        QVERIFY(std::abs(SpringCurve::overshoot() - 0.046) < 0.001);

        const QEasingCurve curve = SpringCurve::easing();
        const double duration = SpringCurve::durationMs() / 1000.0;
        QVERIFY(duration > 0.3 && duration < 0.6);
        QCOMPARE(curve.valueForProgress(0.0), 0.0);
        QCOMPARE(curve.valueForProgress(1.0), 1.0);
        double peak = 0;
        double peakAt = 0;
        for (int i = 0; i <= 1000; ++i) {
            const double value = curve.valueForProgress(i / 1000.0);
            if (value > peak) {
                peak = value;
                peakAt = i / 1000.0 * duration;
            }
        }
        QVERIFY2(std::abs(peak - 1.046) < 0.001, qPrintable(QString::number(peak)));
        // The peak comes half a damped period after the release: 0.3 s / (2·√(1 - 0.7²)) = 0.210 s.
        QVERIFY2(std::abs(peakAt - 0.210) < 0.005, qPrintable(QString::number(peakAt)));
        // At the end it is at rest: the last step to exactly 1 is too small to see.
        QVERIFY(std::abs(curve.valueForProgress(0.999) - 1) < 0.002);
    }
};

QTEST_MAIN(SpringCurveTest)
#include "SpringCurve.moc"
