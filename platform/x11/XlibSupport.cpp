#include "platform/x11/XlibSupport.h"

namespace {
// Xlib's handler takes no user data: the trap in force keeps its first error here.
thread_local int t_firstError = 0;
} // namespace

DisplayPtr openDisplay(const QByteArray &name)
{
    return DisplayPtr(XOpenDisplay(name.isEmpty() ? nullptr : name.constData()));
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
