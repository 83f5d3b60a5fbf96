// The overlay window over another window on a real X server (Xvfb, openbox): without a compositing manager
// the window is cut to its capsules, so the pixels just beside the capsule are those of the window beneath
// (no black box); with xcompmgr running it is not cut, and the capsule lets the window beneath show through.
#include "state/RecordingOverlayController.h"
#include "ui/overlay/QuickOverlayWindow.h"

#include "platform/CompositingManager.h"
#include "platform/x11/XcbSession.h"

#include "FakeClock.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QColor kBeneath(255, 0, 255);

bool isBeneath(QRgb pixel)
{
    return qAbs(qRed(pixel) - 255) < 8 && qGreen(pixel) < 8 && qAbs(qBlue(pixel) - 255) < 8;
}

// Near-black pixels of the overlay: a capsule's soft or missing edge over a window cut without a compositor.
int darkPixels(const QImage &shot)
{
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            dark += !isBeneath(pixel) && std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 20 ? 1 : 0;
        }
    }
    return dark;
}

} // namespace

class OverlayDesktopTest : public QObject
{
    Q_OBJECT

private:
    FakeClock m_clock;
    std::unique_ptr<QWidget> m_beneath;

    // The pill in window coordinates, as the view reports its capsules (the last one is the pill).
    static QRect pillRect(QuickOverlayWindow &overlay)
    {
        const QVariantList capsules = overlay.window()->contentItem()->childItems().value(0)->property("shape").toList();
        if (capsules.isEmpty())
            return {};
        const QVariantMap pill = capsules.constLast().toMap();
        return QRectF(pill.value(u"x"_s).toDouble(), pill.value(u"y"_s).toDouble(), pill.value(u"width"_s).toDouble(),
                      pill.value(u"height"_s).toDouble())
            .toAlignedRect();
    }

    // What the screen shows where the overlay is.
    static QImage screenUnder(QuickOverlayWindow &overlay)
    {
        const QRect frame = overlay.window()->geometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A window of one loud colour under the overlay: whatever the overlay does not cover shows it.
        m_beneath = std::make_unique<QWidget>();
        m_beneath->setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, kBeneath);
        m_beneath->setPalette(palette);
        // Smaller than the screen (a window manager may take a borderless window of the screen's size for a
        // full-screen one, above everything), and under where the overlay shows.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        m_beneath->setWindowFlags(Qt::FramelessWindowHint);
        m_beneath->setGeometry(area.center().x() - 300, area.bottom() - 400, 600, 400);
        m_beneath->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_beneath.get(), 30000));
    }
    void cleanupTestCase() { m_beneath.reset(); }

    void shapedWithoutACompositorTranslucentWithOne()
    {
        CompositingManager compositor;
        QVERIFY2(!compositor.isRunning(), "the test desktop starts without a compositing manager");

        bool processing = false;
        RecordingOverlayModel::Inputs inputs;
        inputs.audioLevel = [] { return 0.1f; };
        inputs.modeLabel = [] { return u"Free"_s; };
        inputs.isProcessing = [&processing] { return processing; };
        RecordingOverlayModel model(inputs, m_clock);
        QuickOverlayWindow overlay;
        overlay.present(&model);
        model.onAppear();
        m_clock.advance(RecordingOverlayModel::kModeLabelDelay);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.window(), 30000));
        QVERIFY(overlay.isShaped());

        // The capsule springs to its full size; then the pixels just left of the pill and in the window's
        // corner are the window beneath, and those inside the pill are the pill's.
        QRect pill;
        QImage shot;
        // Fades run in real time too, and a capsule fading in over a window without a compositor is dark until
        // it is opaque: the looks count once what they show has finished its transition.
        const auto opaque = [&](const QString &name) {
            QObject *shown = overlay.window()->contentItem()->findChild<QObject *>(name);
            return shown && shown->property("opacity").toDouble() == 1.0;
        };
        // The spring runs in real time: the pill counts once it has the same size on two looks in a row.
        const auto settled = [&] {
            const QRect previous = std::exchange(pill, pillRect(overlay));
            if (pill.width() < 60 || pill != previous)
                return false;
            shot = screenUnder(overlay);
            const int middle = pill.center().y();
            return isBeneath(shot.pixel(0, 0)) && isBeneath(shot.pixel(pill.left() - 3, middle))
                && !isBeneath(shot.pixel(pill.left() + 10, middle));
        };
        const bool cut = QTest::qWaitFor([&] { return opaque(u"modeTag"_s) && settled(); }, 30000);
        QVERIFY(shot.save(screenshotFolder() + u"/overlay-shaped-without-compositor.png"_s));
        QVERIFY2(cut, qPrintable(u"the window beneath does not show beside the capsule %1,%2 %3x%4"_s.arg(pill.x())
                                     .arg(pill.y()).arg(pill.width()).arg(pill.height())));

        // Cut out, the capsules are drawn to the edge of the cut: no dark rim round them, and the pill's
        // light outline just inside its round end.
        QCOMPARE(darkPixels(shot), 0);
        const int fill = qGray(shot.pixel(pill.left() + 8, pill.center().y()));
        const int outline = std::max(qGray(shot.pixel(pill.left() + 1, pill.center().y())),
                                     qGray(shot.pixel(pill.left() + 2, pill.center().y())));
        QVERIFY2(outline >= fill + 20, qPrintable(u"outline %1, fill %2"_s.arg(outline).arg(fill)));

        // The recording stops: the spinner and "Processing..." in the pill.
        processing = true;
        m_clock.advance(100ms);
        QVERIFY(QTest::qWaitFor([&] { return opaque(u"processing"_s) && opaque(u"modeTag"_s) && settled(); }, 30000));
        QVERIFY(shot.save(screenshotFolder() + u"/overlay-processing-without-compositor.png"_s));
        QCOMPARE(darkPixels(shot), 0);
        const QRgb opaqueInside = shot.pixel(pill.left() + 10, pill.center().y());

        // A notice of two lines makes the pill taller: the cut follows it, with nothing dark round the capsules.
        model.showNotice(u"Not pasted yet: the text is on the clipboard"_s);
        const int processingHeight = pill.height();
        QVERIFY(QTest::qWaitFor([&] { return opaque(u"processingMessage"_s) && settled() && pill.height() > processingHeight; }, 30000));
        QVERIFY(shot.save(screenshotFolder() + u"/overlay-notice-without-compositor.png"_s));
        QCOMPARE(darkPixels(shot), 0);

        // A compositor starts: the cut is lifted, and the capsule is translucent over the colour beneath.
        QProcess xcompmgr;
        xcompmgr.start(u"xcompmgr"_s, {});
        QVERIFY2(xcompmgr.waitForStarted(30000), "xcompmgr is installed by scripts/setup test");
        QVERIFY(QTest::qWaitFor([&] { return compositor.isRunning(); }, 30000));
        QVERIFY(QTest::qWaitFor([&] { return !overlay.isShaped(); }, 30000));
        const auto composed = [&] {
            pill = pillRect(overlay);
            shot = screenUnder(overlay);
            const QRgb inside = shot.pixel(pill.left() + 10, pill.center().y());
            return isBeneath(shot.pixel(0, 0)) && isBeneath(shot.pixel(pill.left() - 3, pill.center().y()))
                && !isBeneath(inside) && qRed(inside) >= qRed(opaqueInside) + 15
                && qBlue(inside) >= qBlue(opaqueInside) + 15;
        };
        const bool translucent = QTest::qWaitFor(composed, 30000);
        shot.save(screenshotFolder() + u"/overlay-processing-with-compositor.png"_s);
        // The compositor is asked to blur behind the capsules, and only there. The overlay writes the request
        // through a connection of its own, which the server may read after this test's: the looks wait for it.
        const std::unique_ptr<XcbSession> x11 = XcbSession::open({});
        QVERIFY(x11);
        const auto blurRegion = [&] {
            return x11->property32(xcb_window_t(overlay.window()->winId()),
                                   x11->atom("_KDE_NET_WM_BLUR_BEHIND_REGION"), XCB_ATOM_CARDINAL);
        };
        QString blurred;
        const auto blurredBehindThePill = [&] {
            const auto region = blurRegion();
            const QRect pillNow = pillRect(overlay);
            if (!region || region->empty() || region->size() % 4 != 0) {
                blurred = region ? u"%1 values"_s.arg(region->size()) : u"none"_s;
                return false;
            }
            const std::vector<uint32_t> &parts = *region;
            const std::size_t last = parts.size() - 4;
            const QRect lastPart{int(parts[last]), int(parts[last + 1]), int(parts[last + 2]), int(parts[last + 3])};
            blurred = u"%1,%2 %3x%4 for the pill at %5,%6 %7x%8"_s.arg(lastPart.x()).arg(lastPart.y())
                          .arg(lastPart.width()).arg(lastPart.height()).arg(pillNow.x()).arg(pillNow.y())
                          .arg(pillNow.width()).arg(pillNow.height());
            return lastPart == pillNow;
        };
        const bool blurredBehind = QTest::qWaitFor(blurredBehindThePill, 30000);
        xcompmgr.terminate();
        if (!xcompmgr.waitForFinished(30000))
            xcompmgr.kill();
        QVERIFY2(translucent, "the capsule does not let the window beneath show through");
        QVERIFY2(blurredBehind, qPrintable(u"blur asked for behind: "_s + blurred));

        // And without it again, cut once more, and no blur asked for.
        QVERIFY(QTest::qWaitFor([&] { return !compositor.isRunning() && overlay.isShaped(); }, 30000));
        QVERIFY2(QTest::qWaitFor([&] { return !blurRegion(); }, 30000), "blur still asked for without a compositor");
        overlay.close();
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display (run under scripts/with-desktop)");
        return 77;
    }
    QApplication app(argc, argv);
    OverlayDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "OverlayDesktop.moc"
