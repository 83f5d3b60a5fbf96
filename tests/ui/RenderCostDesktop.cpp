// The blur's area budget on the renderer the test desktop has, as most virtual machines have it: Mesa's
// llvmpipe, a rasterizer on the CPU.
#include "ui/shared/RenderCost.h"

#include <QQuickWindow>
#include <QTest>

class RenderCostDesktopTest : public QObject
{
    Q_OBJECT

    QQuickWindow m_window;
    RenderCost m_cost;

private Q_SLOTS:
    void initTestCase()
    {
        m_window.resize(200, 100);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window, 30000));
        m_cost.setWindow(&m_window);
        m_window.update();
        QTRY_VERIFY2_WITH_TIMEOUT(m_cost.softwareRasterizer(), "the test desktop renders with Mesa's llvmpipe", 30000);
        QVERIFY(m_cost.canBlur());
    }

    // A material blurs at most the area of a 600 × 200 card there; a larger one shows its fill alone.
    void aSoftwareRasterizerBlursOnlyWithinItsBudget_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("blurs");
        QTest::newRow("600 x 200") << 600.0 << 200.0 << true;
        QTest::newRow("300 x 400, the same area") << 300.0 << 400.0 << true;
        QTest::newRow("a small card") << 320.0 << 120.0 << true;
        QTest::newRow("601 x 200") << 601.0 << 200.0 << false;
        QTest::newRow("600 x 201") << 600.0 << 201.0 << false;
        QTest::newRow("a whole window, 900 x 650") << 900.0 << 650.0 << false;
    }

    void aSoftwareRasterizerBlursOnlyWithinItsBudget()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, blurs);
        QCOMPARE(m_cost.blursArea(width, height), blurs);
    }
};

QTEST_MAIN(RenderCostDesktopTest)
#include "RenderCostDesktop.moc"
