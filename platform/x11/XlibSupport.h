#pragma once

// Xlib helpers shared by the keyboard tap and the key synthesizer. Include Qt headers before this one:
// Xlib's macros (Bool, None, KeyPress, ...) clash with Qt's names.
#include <QByteArray>

#include <memory>

#include <X11/Xlib.h>

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection of our own; an empty name means $DISPLAY. Null when there is no display.
[[nodiscard]] DisplayPtr openDisplay(const QByteArray &name);

// Catches the protocol errors of the requests made while it lives, instead of Xlib's default handler,
// which ends the process. Not nestable; GUI thread only.
class XErrorTrap
{
public:
    explicit XErrorTrap(Display *display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap &) = delete;
    XErrorTrap &operator=(const XErrorTrap &) = delete;

    // Waits until the server has handled every request so far; the first error's code, or 0.
    [[nodiscard]] int sync();

private:
    static int record(Display *display, XErrorEvent *event);

    Display *m_display;
    XErrorHandler m_previous;
};
