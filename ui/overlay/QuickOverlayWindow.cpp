#include "ui/overlay/QuickOverlayWindow.h"

#include "ui/overlay/SpringCurve.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQuickView>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace {
constexpr int kFadeInMs = 150;
constexpr int kFadeOutMs = 120;
} // namespace

QuickOverlayWindow::QuickOverlayWindow() = default;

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
    // Never the active window: typing goes on in the application the dictation is for.
    m_view->setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::Tool);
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
    m_fade.reset();
    if (m_view)
        m_view->close();
    m_view.reset();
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
