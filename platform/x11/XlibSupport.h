#pragma once

// Xlib helpers shared by the keyboard tap and the key synthesizer. Include Qt headers before this one:
// Xlib's macros (Bool, None, KeyPress, ...) clash with Qt's names.
#include "platform/DisplayConnection.h"

#include <QByteArray>

#include <memory>

#include <X11/Xlib.h>

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection of our own; an empty name means $DISPLAY. Null when there is no display.
// When the server goes away under it, `onLost` ends the process (none: Xlib's own handling does, as for any
// display). Open it once the application object exists: the handler of I/O errors that Qt's xcb platform
// installs for the whole process then stays in charge of Qt's own display.
[[nodiscard]] DisplayPtr openDisplay(const QByteArray &name, DisplayLostHandler onLost);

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
