#pragma once

#include "platform/OverlayWindow.h"

#include <memory>

class QPropertyAnimation;
class QQuickView;
class QQuickWindow;

// The overlay as a frameless, always-on-top Qt Quick window that does not accept the keyboard focus; its
// content is RecordingOverlay.qml bound to the model it presents.
class QuickOverlayWindow final : public OverlayWindow
{
public:
    QuickOverlayWindow();
    ~QuickOverlayWindow() override;

    void present(QObject *model) override;
    void fadeOut() override;
    void close() override;

    // The window while it exists (for screenshots in tests).
    [[nodiscard]] QQuickWindow *window() const;

private:
    void animateOpacity(double to, int durationMs);

    std::unique_ptr<QQuickView> m_view;
    std::unique_ptr<QPropertyAnimation> m_fade;
};
