#pragma once

#include <QList>
#include <QRect>

#include <memory>

class SharedXcbSession;

// Whether the desktop composes its windows, so that a window's transparent pixels show what lies beneath:
// on X11, whether a compositing manager owns the selection _NET_WM_CM_S<screen>. Without one, a
// transparent window is drawn opaque (black) and must be shaped instead. Asks the display each time, so a
// compositor that starts or stops is seen at the next question.
class CompositingManager
{
public:
    // On the session's shared xcb connection where one is given, else on one of its own.
    explicit CompositingManager(std::shared_ptr<SharedXcbSession> display = {});
    ~CompositingManager();
    CompositingManager(const CompositingManager &) = delete;
    CompositingManager &operator=(const CompositingManager &) = delete;

    // False also when the display cannot be reached.
    [[nodiscard]] bool isRunning();
    // Asks the compositor to blur what lies behind these parts of the window (window coordinates), as
    // KWin and picom do for _KDE_NET_WM_BLUR_BEHIND_REGION; no parts withdraw the request. A compositor
    // that does not blur ignores it.
    void requestBlurBehind(quint64 window, const QList<QRect> &parts);

private:
    std::shared_ptr<SharedXcbSession> m_display;
};
