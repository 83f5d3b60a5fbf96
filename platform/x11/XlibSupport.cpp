#include "platform/x11/XlibSupport.h"

#include <atomic>
#include <cstdlib>

// The display's own exit handler is read back from Xlib's display record: Xlib offers no call for it.
#include <X11/Xlibint.h>

namespace {
// The innermost trap in force on this thread: Xlib calls the error handler on the thread that reads the error.
thread_local XErrorTrap *t_trap = nullptr;
// The process-wide error handler found when ours went in, for the displays no trap watches.
std::atomic<XErrorHandler> errorHandlerBefore{nullptr};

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
    , m_outer(t_trap)
{
    XSync(m_display, False);   // earlier requests' errors belong to whoever made them
    // Once in, ours stays: putting the one before back would take it from the traps of other threads. Set again
    // each time, in case a library put its own in since; under Xlib's lock, so threads may race here.
    const XErrorHandler before = XSetErrorHandler(&XErrorTrap::dispatch);
    if (before != &XErrorTrap::dispatch)
        errorHandlerBefore.store(before);
    t_trap = this;
}

XErrorTrap::~XErrorTrap()
{
    XSync(m_display, False);
    t_trap = m_outer;
}

int XErrorTrap::sync()
{
    XSync(m_display, False);
    return m_firstError;
}

int XErrorTrap::dispatch(Display *display, XErrorEvent *event)
{
    for (XErrorTrap *trap = t_trap; trap; trap = trap->m_outer) {
        if (trap->m_display == display) {
            if (trap->m_firstError == 0)
                trap->m_firstError = event->error_code;
            return 0;
        }
    }
    // Never null: Xlib hands out its default handler for "none".
    if (const XErrorHandler before = errorHandlerBefore.load())
        return before(display, event);
    return 0;
}
