// The hour the main window shows and everything that follows it: the palette table and its blending, the
// day phase, the sun dial's geometry, colour, drag and time text, and the model that follows the clock.
#include "ui/main/DayPalette.h"
#include "ui/main/TimeOfDay.h"
#include "ui/shared/Theme.h"

#include "FakeClock.h"

#include <QSignalSpy>
#include <QTest>
#include <QTime>

#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
QString rgba(const QColor &c)
{
    return QString::asprintf("%.3f %.3f %.3f %.3f", c.redF(), c.greenF(), c.blueF(), c.alphaF());
}
} // namespace

class TimeOfDayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paletteAtHours_data()
    {
        QTest::addColumn<double>("hour");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("glowPrimary");
        QTest::addColumn<QPointF>("primaryCenter");
        QTest::newRow("midnight is the first stop") << 0.0 << u"0.100 0.110 0.140 1.000"_s << u"0.150 0.180 0.350 0.400"_s << QPointF(0.7, 0.2);
        QTest::newRow("22:00 is the last stop") << 22.0 << u"0.140 0.150 0.180 1.000"_s << u"0.180 0.200 0.380 0.380"_s << QPointF(0.7, 0.2);
        QTest::newRow("23:00 is halfway across midnight") << 23.0 << u"0.120 0.130 0.160 1.000"_s << u"0.165 0.190 0.365 0.390"_s << QPointF(0.7, 0.2);
        QTest::newRow("noon is its stop") << 12.0 << u"0.950 0.960 0.980 1.000"_s << u"0.550 0.800 0.960 0.250"_s << QPointF(0.5, 0.1);
        QTest::newRow("7:30 halfway between 6:30 and 8:30") << 7.5 << u"0.955 0.940 0.925 1.000"_s << u"0.750 0.750 0.675 0.350"_s << QPointF(0.7, 0.375);
    }
    void paletteAtHours()
    {
        QFETCH(double, hour);
        QFETCH(QString, base);
        QFETCH(QString, glowPrimary);
        QFETCH(QPointF, primaryCenter);
        const DayPalette palette = DayPalette::at(hour);
        QCOMPARE(rgba(palette.base), base);
        QCOMPARE(rgba(palette.glowPrimary), glowPrimary);
        QVERIFY(qAbs(palette.primaryCenter.x() - primaryCenter.x()) < 1e-9);
        QVERIFY(qAbs(palette.primaryCenter.y() - primaryCenter.y()) < 1e-9);
    }

    void bracket_data()
    {
        QTest::addColumn<std::vector<double>>("stops");
        QTest::addColumn<double>("hour");
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::addColumn<double>("fraction");
        const std::vector<double> day = {0, 3, 5, 6.5, 8.5, 12, 15, 17, 19, 20.5, 22};
        QTest::newRow("6:00 two thirds from 5:00 to 6:30") << day << 6.0 << 2 << 3 << 2.0 / 3.0;
        QTest::newRow("midnight wraps fully to the first stop") << day << 0.0 << 10 << 0 << 1.0;
        QTest::newRow("an empty table") << std::vector<double>{} << 5.0 << 0 << 0 << 0.0;
        QTest::newRow("a table of one stop") << std::vector<double>{4} << 5.0 << 0 << 0 << 0.0;
    }
    void bracket()
    {
        QFETCH(std::vector<double>, stops);
        QFETCH(double, hour);
        const DayPalette::Bracket b = DayPalette::bracket(stops, hour);
        QTEST(b.lower, "lower");
        QTEST(b.upper, "upper");
        QFETCH(double, fraction);
        QVERIFY2(qAbs(b.fraction - fraction) < 1e-9, qPrintable(QString::number(b.fraction)));
    }

    void phaseAndSunColour_data()
    {
        QTest::addColumn<double>("hour");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("sun");
        const QString gold = rgba(Theme::brandGold());
        const QString dawnDusk = rgba(QColor::fromRgbF(0.9f, 0.75f, 0.5f));
        const QString night = rgba(QColor::fromRgbF(0.7f, 0.75f, 0.85f));
        QTest::newRow("4:00 night") << 4.0 << true << night;
        QTest::newRow("4:30 dawn") << 4.5 << true << dawnDusk;
        QTest::newRow("5:59 still dark") << 5.99 << true << dawnDusk;
        QTest::newRow("6:00 day, gold sun") << 6.0 << false << gold;
        QTest::newRow("19:00 gold up to and including") << 19.0 << false << gold;
        QTest::newRow("19:30 dusk") << 19.5 << false << dawnDusk;
        QTest::newRow("19:59 still light") << 19.99 << false << dawnDusk;
        QTest::newRow("20:00 dark, night sun") << 20.0 << true << night;
    }
    void phaseAndSunColour()
    {
        QFETCH(double, hour);
        QTEST(TimeOfDay::isDarkPhase(hour), "dark");
        QTEST(rgba(TimeOfDay::sunColor(hour)), "sun");
    }

    void sunPointAndDrag_data()
    {
        QTest::addColumn<double>("hour");
        QTest::addColumn<QPointF>("sun");
        // A 120 dial with a 24 sun: the sun runs on a radius of 48 around (60, 60).
        QTest::newRow("midnight at the top") << 0.0 << QPointF(60, 12);
        QTest::newRow("6:00 on the right") << 6.0 << QPointF(108, 60);
        QTest::newRow("noon at the bottom") << 12.0 << QPointF(60, 108);
        QTest::newRow("18:00 on the left") << 18.0 << QPointF(12, 60);
    }
    void sunPointAndDrag()
    {
        QFETCH(double, hour);
        QFETCH(QPointF, sun);
        const QPointF point = TimeOfDay::sunPoint(hour, QSizeF(120, 120), 24);
        QVERIFY(qAbs(point.x() - sun.x()) < 1e-9 && qAbs(point.y() - sun.y()) < 1e-9);
        // Dragging the sun to that point gives the hour back.
        QVERIFY(qAbs(TimeOfDay::hourAtPoint(sun, QSizeF(120, 120)) - hour) < 1e-9);
    }

    void dragNeverGivesTwentyFour()
    {
        const double topLeftOfCentre = TimeOfDay::hourAtPoint(QPointF(59.999, 0), QSizeF(120, 120));
        QVERIFY(topLeftOfCentre > 23.99 && topLeftOfCentre < 24.0);
        QCOMPARE(TimeOfDay::hourAtPoint(QPointF(60, 0), QSizeF(120, 120)), 0.0);
        // So close to straight up that a full turn comes out: midnight, not 24.
        const double hair = TimeOfDay::hourAtPoint(QPointF(60 - 1e-14, 0), QSizeF(120, 120));
        QVERIFY2(hair >= 0.0 && hair < 24.0, qPrintable(QString::number(hair, 'g', 17)));
    }

    void timeText_data()
    {
        QTest::addColumn<double>("hour");
        QTest::addColumn<QString>("text");
        QTest::newRow("afternoon") << 13.5 << u"1:30 PM"_s;
        QTest::newRow("just after midnight") << 0.25 << u"12:15 AM"_s;
        QTest::newRow("noon") << 12.0 << u"12:00 PM"_s;
        QTest::newRow("minutes truncate, never reach 60") << 23.999 << u"11:59 PM"_s;
        QTest::newRow("dragged just short of midnight") << 23.99994 << u"11:59 PM"_s;
        QTest::newRow("dragged just short of half past") << 13.49999 << u"1:29 PM"_s;
        QTest::newRow("09:59:00 from the clock") << TimeOfDay::hourFraction(QTime(9, 59, 0)) << u"9:59 AM"_s;
        QTest::newRow("14:30:36 from the clock") << TimeOfDay::hourFraction(QTime(14, 30, 36)) << u"2:30 PM"_s;
        QTest::newRow("24.0 wraps to midnight") << 24.0 << u"12:00 AM"_s;
    }
    void timeText()
    {
        QFETCH(double, hour);
        QTEST(TimeOfDay::timeText(hour), "text");
    }

    // Every whole minute of the day reads as itself.
    void everyMinuteReadsAsItself()
    {
        for (int minute = 0; minute < 24 * 60; ++minute) {
            const QTime time(minute / 60, minute % 60);
            const QString expected = QLocale(QLocale::English).toString(time, u"h:mm AP"_s);
            QCOMPARE(TimeOfDay::timeText(TimeOfDay::hourFraction(time)), expected);
        }
    }

    // The model follows the local clock every second, and a dragged hour until "Now".
    void modelFollowsTheClockAndTheDrag()
    {
        FakeClock clock(QDateTime(QDate(2026, 6, 1), QTime(9, 59, 59), Qt::UTC)); // 11:59:59 in Berlin
        TimeOfDayModel model(clock);
        QCOMPARE(model.timeText(), u"11:59 AM"_s);
        QVERIFY(!model.isDarkPhase());
        QSignalSpy shown(&model, &TimeOfDayModel::shownHourChanged);

        clock.advance(1s);
        QCOMPARE(model.timeText(), u"12:00 PM"_s);
        QCOMPARE(shown.count(), 1);
        QVERIFY(!model.easesChange()); // a tick of the clock is drawn at once
        clock.advance(1s); // the live hour moves on; what is drawn changes at the next minute
        QCOMPARE(model.liveHour(), TimeOfDay::hourFraction(QTime(12, 0, 1)));
        QCOMPARE(shown.count(), 1);
        clock.advance(59s);
        QCOMPARE(shown.count(), 2);
        QCOMPARE(model.timeText(), u"12:01 PM"_s);

        model.dragSun(60, 12, 120, 120); // the top: midnight
        QVERIFY(model.easesChange());   // a drag eases the background
        QVERIFY(model.hasOverride());
        QCOMPARE(model.shownHour(), 0.0);
        QVERIFY(model.isDarkPhase());
        QCOMPARE(rgba(model.base()), rgba(DayPalette::at(0).base));

        shown.clear();
        clock.advance(5s); // the clock goes on underneath; nothing shown follows it
        QCOMPARE(shown.count(), 0);
        QCOMPARE(model.liveHour(), TimeOfDay::hourFraction(QTime(12, 1, 5)));

        model.followClock();
        QVERIFY(model.easesChange()); // back to the clock, eased too
        QVERIFY(!model.hasOverride());
        QCOMPARE(model.timeText(), u"12:01 PM"_s);
        QVERIFY(!model.isDarkPhase());
        clock.advance(1s);
        QVERIFY(!model.easesChange());
    }
};

QTEST_MAIN(TimeOfDayTest)
#include "TimeOfDay.moc"
