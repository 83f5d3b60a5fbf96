#include "ui/tray/PopupPlacement.h"

#include <QTest>

class PopupPlacementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placement_data()
    {
        // A 1366×768 screen with a 24-pixel top panel; the window is 320×500.
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        const QRect underTopPanel(0, 24, 1366, 744);
        QTest::newRow("below a tray icon in the middle of a top panel")
            << QRect(600, 0, 24, 24) << QPoint() << underTopPanel << QPoint(452, 24);
        QTest::newRow("icon at the right edge: kept inside")
            << QRect(1342, 0, 24, 24) << QPoint() << underTopPanel << QPoint(1046, 24);
        QTest::newRow("icon at the left edge: kept inside")
            << QRect(0, 0, 24, 24) << QPoint() << underTopPanel << QPoint(0, 24);
        QTest::newRow("bottom panel: above the icon")
            << QRect(1300, 744, 24, 24) << QPoint() << QRect(0, 0, 1366, 744) << QPoint(1046, 244);
        QTest::newRow("no tray geometry: at the cursor")
            << QRect() << QPoint(700, 100) << underTopPanel << QPoint(540, 101);
        QTest::newRow("cursor low on the screen: above it")
            << QRect() << QPoint(20, 700) << underTopPanel << QPoint(0, 200);
        QTest::newRow("cursor off the available area: pulled in")
            << QRect() << QPoint(5000, -50) << underTopPanel << QPoint(1046, 24);
        QTest::newRow("second screen to the right")
            << QRect(2900, 0, 24, 24) << QPoint() << QRect(1366, 24, 1920, 1056) << QPoint(2752, 24);
        QTest::newRow("window taller than the area: top-left kept in it")
            << QRect(600, 0, 24, 24) << QPoint() << QRect(0, 24, 1366, 300) << QPoint(452, 24);
    }

    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, cursor);
        QFETCH(QRect, available);
        QTEST(popupPosition(anchor, cursor, QSize(320, 500), available), "expected");
    }
};

QTEST_GUILESS_MAIN(PopupPlacementTest)
#include "PopupPlacement.moc"
