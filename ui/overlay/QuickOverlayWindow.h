#pragma once

#include "platform/CompositingManager.h"
#include "platform/OverlayWindow.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <memory>

class QPropertyAnimation;
class QQuickView;
class QQuickWindow;

// The overlay as a frameless, always-on-top Qt Quick window that does not accept the keyboard focus; its
// content is RecordingOverlay.qml bound to the model it presents. Where a compositing manager runs, its
// transparent pixels show the desktop beneath (blurred, where the compositor blurs); where none runs, the
// window is shaped to its capsules instead, and the choice is made again while it shows, as a compositor
// may start or stop.
class QuickOverlayWindow final : public QObject, public OverlayWindow
{
    Q_OBJECT
public:
    // `display`: the session's shared xcb connection for the compositing check, where the caller has one.
    explicit QuickOverlayWindow(std::shared_ptr<SharedXcbSession> display = {});
    ~QuickOverlayWindow() override;

    void present(QObject *model) override;
    void fadeOut() override;
    void close() override;

    // The window while it exists (for screenshots in tests).
    [[nodiscard]] QQuickWindow *window() const;
    // The window is cut to its capsules (no compositor to draw its transparency).
    [[nodiscard]] bool isShaped() const { return m_shaped; }

    static constexpr int kCompositorCheckMs = 1000;

private:
    void animateOpacity(double to, int durationMs);

private Q_SLOTS:
    // Cuts the window to its capsules, or lifts the cut, as the desktop composes or not.
    void updateShape();

private:

    std::unique_ptr<QQuickView> m_view;
    std::unique_ptr<QPropertyAnimation> m_fade;
    CompositingManager m_compositor;
    QTimer m_compositorCheck;
    bool m_shaped = false;
    // The parts of the window the compositor was last asked to blur behind.
    QList<QRect> m_blurred;
};
