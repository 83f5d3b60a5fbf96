#pragma once

class QObject;

// The floating recording overlay's window: small, frameless, above every other window (full-screen ones
// included), horizontally centred just above the bottom edge of the primary screen's available area, and
// never given the keyboard focus, so that showing it or clicking its buttons leaves the focus where the
// dictation will land. One window per showing: the controller asks for a new one each time.
class OverlayWindow
{
public:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 120;
    static constexpr int kBottomMargin = 4;

    virtual ~OverlayWindow() = default;

    // Builds the view of `model` (bound to its properties by name; not owned, outlives the window) and
    // shows it without activating anything, fading in over 0.15 s.
    virtual void present(QObject *model) = 0;
    // Fades to transparent over 0.12 s; the window stays until close().
    virtual void fadeOut() = 0;
    // Removes the window at once.
    virtual void close() = 0;
};
