#include "platform/x11/XlibSupport.h"

#include <atomic>
#include <cstdlib>

// The display's own exit handler is read back from Xlib's display record: Xlib offers no call for it.
#include <X11/Xlibint.h>

namespace {
// Xlib's handler takes no user data: the trap in force keeps its first error here.
thread_local int t_firstError = 0;

// Xlib has one I/O error handler for the whole process, without user data, and Qt's xcb platform installs
// its own (it logs, then calls exit()). Ours takes its place and keeps it here for the displays that are not
// ours, Qt's own among them; process-wide by nature, as the handler is.
std::atomic<XIOErrorHandler> handlerBefore{nullptr};

void endThroughOwner(Display *, void *onLost)
{
    reinterpret_cast<DisplayLostHandler>(onLost)();
    std::_Exit(1); // it returned after all: still never exit() and its handlers
}

int handleIOError(Display *display)
{
    // Returning is what hands a display of ours to its exit handler, which Xlib calls next.
    if (display->exit_handler == &endThroughOwner)
        return 0;
    if (const XIOErrorHandler before = handlerBefore.load())
        return before(display);
    return _XDefaultIOError(display);
}
} // namespace

DisplayPtr openDisplay(const QByteArray &name, DisplayLostHandler onLost)
{
    DisplayPtr display(XOpenDisplay(name.isEmpty() ? nullptr : name.constData()));
    if (!display || !onLost)
        return display;
    // Conditionally supported by C++, and what POSIX promises (dlsym returns functions so).
    XSetIOErrorExitHandler(display.get(), &endThroughOwner, reinterpret_cast<void *>(onLost));
    const XIOErrorHandler before = XSetIOErrorHandler(&handleIOError);
    if (before != &handleIOError)
        handlerBefore.store(before);
    return display;
}

XErrorTrap::XErrorTrap(Display *display)
    : m_display(display)
{
    XSync(m_display, False);   // earlier requests' errors belong to whoever made them
    t_firstError = 0;
    m_previous = XSetErrorHandler(&XErrorTrap::record);
}

XErrorTrap::~XErrorTrap()
{
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
}

int XErrorTrap::sync()
{
    XSync(m_display, False);
    return t_firstError;
}

int XErrorTrap::record(Display *, XErrorEvent *event)
{
    if (t_firstError == 0)
        t_firstError = event->error_code;
    return 0;
}
