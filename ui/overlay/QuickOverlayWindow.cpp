#include "ui/overlay/QuickOverlayWindow.h"

#include "ui/overlay/SpringCurve.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace {
constexpr int kFadeInMs = 150;
constexpr int kFadeOutMs = 120;

// A capsule (a rectangle with half-circle ends) as pixels: a shape mask has no partial coverage.
QRegion capsuleRegion(const QRect &rect)
{
    const int diameter = qMin(rect.width(), rect.height());
    if (diameter <= 0)
        return {};
    QRegion region(rect.adjusted(diameter / 2, 0, -diameter / 2, 0));
    region += QRegion(rect.x(), rect.y(), diameter, diameter, QRegion::Ellipse);
    region += QRegion(rect.x() + rect.width() - diameter, rect.y(), diameter, diameter, QRegion::Ellipse);
    return region;
}

bool isOffscreen()
{
    return QGuiApplication::platformName() == u"offscreen";
}
} // namespace

QuickOverlayWindow::QuickOverlayWindow(std::shared_ptr<SharedXcbSession> display)
    : m_compositor(std::move(display))
{
    m_compositorCheck.setInterval(kCompositorCheckMs);
    connect(&m_compositorCheck, &QTimer::timeout, this, &QuickOverlayWindow::updateShape);
}

QuickOverlayWindow::~QuickOverlayWindow()
{
    close();
}

QQuickWindow *QuickOverlayWindow::window() const
{
    return m_view.get();
}

void QuickOverlayWindow::present(QObject *model)
{
    close();
    m_view = std::make_unique<QQuickView>();
    // Never the active window: typing goes on in the application the dictation is for. The input hint
    // (WindowDoesNotAcceptFocus) alone is not enough: Qt's windows also offer WM_TAKE_FOCUS, and sway gives
    // such a window the focus when it maps. No window manager gives the focus to an override-redirect window
    // (BypassWindowManagerHint), and sway's XWayland also leaves one of a utility type (Tool) unfocused;
    // the buttons still take clicks, which never activate the window.
    m_view->setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::Tool
                     | Qt::BypassWindowManagerHint);
    m_view->setColor(Qt::transparent);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setInitialProperties({{u"overlay"_s, QVariant::fromValue(model)},
                                  {u"springEasing"_s, QVariant::fromValue(SpringCurve::easing())},
                                  {u"springMs"_s, SpringCurve::durationMs()}});
    m_view->setSource(QUrl(u"qrc:/Quorvel/Overlay/RecordingOverlay.qml"_s));

    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    m_view->setGeometry(area.x() + area.width() / 2 - kWidth / 2, area.y() + area.height() - kBottomMargin - kHeight,
                        kWidth, kHeight);
    if (QQuickItem *root = m_view->rootObject(); root && !isOffscreen()) {
        const QMetaProperty shape = root->metaObject()->property(root->metaObject()->indexOfProperty("shape"));
        const QMetaMethod update = metaObject()->method(metaObject()->indexOfSlot("updateShape()"));
        if (shape.hasNotifySignal() && update.isValid())
            connect(root, shape.notifySignal(), this, update);
        updateShape();
        m_compositorCheck.start();
    }
    if (QGuiApplication::platformName() != u"offscreen")
        m_view->setOpacity(0.0);
    m_view->show();
    animateOpacity(1.0, kFadeInMs);
}

void QuickOverlayWindow::fadeOut()
{
    if (m_view)
        animateOpacity(0.0, kFadeOutMs);
}

void QuickOverlayWindow::close()
{
    m_compositorCheck.stop();
    m_shaped = false;
    m_blurred.clear();
    m_fade.reset();
    if (m_view)
        m_view->close();
    m_view.reset();
}

void QuickOverlayWindow::updateShape()
{
    QQuickItem *root = m_view ? m_view->rootObject() : nullptr;
    if (!root)
        return;
    QList<QRect> capsules;
    const QVariantList shape = root->property("shape").toList();
    for (const QVariant &capsule : shape) {
        const QVariantMap rect = capsule.toMap();
        capsules.append(QRectF(rect.value(u"x"_s).toDouble(), rect.value(u"y"_s).toDouble(),
                               rect.value(u"width"_s).toDouble(), rect.value(u"height"_s).toDouble())
                            .toAlignedRect());
    }
    const bool composed = m_compositor.isRunning();
    // The view draws its capsules for the one or the other: translucent with soft edges, or opaque to the
    // edge of the cut.
    root->setProperty("shaped", !composed);
    if (composed) {
        if (std::exchange(m_shaped, false))
            m_view->setMask(QRegion());
        // Where the compositor blurs, the desktop behind the capsules is blurred as a material is.
        if (capsules != m_blurred) {
            m_compositor.requestBlurBehind(m_view->winId(), capsules);
            m_blurred = capsules;
        }
        return;
    }
    if (!m_blurred.isEmpty()) {
        m_compositor.requestBlurBehind(m_view->winId(), {});
        m_blurred.clear();
    }
    QRegion region;
    for (const QRect &capsule : std::as_const(capsules))
        region += capsuleRegion(capsule);
    // An empty mask would mean no mask at all: the whole black rectangle.
    if (region.isEmpty())
        region = QRegion(0, 0, 1, 1);
    m_shaped = true;
    m_view->setMask(region);
}

void QuickOverlayWindow::animateOpacity(double to, int durationMs)
{
    // Offscreen rendering has no window opacity to animate.
    if (QGuiApplication::platformName() == u"offscreen")
        return;
    m_fade = std::make_unique<QPropertyAnimation>(m_view.get(), "opacity");
    m_fade->setDuration(durationMs);
    m_fade->setStartValue(m_view->opacity());
    m_fade->setEndValue(to);
    m_fade->start();
}
