#pragma once

#include <QImage>
#include <QtGlobal>

#include <optional>

// Pictures of application windows, as the display server holds them.
class WindowCapture
{
public:
    virtual ~WindowCapture() = default;

    // The content of the frontmost on-screen window of the process that sits in the ordinary window layer
    // (no docks, panels, menus, or windows kept above or below the rest), at one pixel per pixel and
    // without the window manager's frame. None when the process has no such window or the picture cannot
    // be taken.
    [[nodiscard]] virtual std::optional<QImage> captureFrontmostWindow(qint64 processId) = 0;
};
