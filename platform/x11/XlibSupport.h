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

// Catches the protocol errors of the requests made on `display` while it lives, instead of the handler in force
// before (Xlib's default one ends the process). Xlib has one error handler for the whole process, without user
// data: the one installed here stays and hands each error to the trap of the thread that reads it, that is, of
// the thread that uses the display (a connection of ours is used by one thread), and the errors of every other
// display to the handler it found. So traps may live on several threads at once, and one may be made inside
// another, for another display.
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
    static int dispatch(Display *display, XErrorEvent *event);

    Display *m_display;
    XErrorTrap *m_outer;
    int m_firstError = 0;
};
