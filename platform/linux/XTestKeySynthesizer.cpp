#include "platform/linux/XTestKeySynthesizer.h"

#include "platform/Logging.h"
#include "platform/linux/TerminalWindowClass.h"

// Xlib last: its macros clash with Qt's names.
#include "platform/linux/XlibSupport.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

QUORVEL_LOGGING_CATEGORY(lcKeySynthesizer, "KeySynthesizer")

namespace {
// Deep enough for any toolkit's nesting below a top-level window.
constexpr int kMaxAncestors = 16;
} // namespace

struct XTestKeySynthesizer::Impl {
    bool connectDisplay();
    bool focusedWindowIsTerminal();
    void sendKey(KeyCode key, bool pressed) { XTestFakeKeyEvent(display.get(), key, pressed ? True : False, CurrentTime); }

    QByteArray displayName;
    DisplayPtr display;
};

bool XTestKeySynthesizer::Impl::connectDisplay()
{
    if (display)
        return true;
    DisplayPtr opened = openDisplay(displayName);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!opened || !XTestQueryExtension(opened.get(), &eventBase, &errorBase, &major, &minor))
        return false;
    display = std::move(opened);
    return true;
}

bool XTestKeySynthesizer::Impl::focusedWindowIsTerminal()
{
    Display *d = display.get();
    XErrorTrap trap(d);   // the focused window may vanish while we look at it
    Window window = 0;
    int revertTo = 0;
    XGetInputFocus(d, &window, &revertTo);
    // The focus may sit on a child of the application's top-level window: WM_CLASS is on the top level.
    for (int depth = 0; depth < kMaxAncestors && window != None && window != PointerRoot; ++depth) {
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(d, window, &hint)) {
            const bool terminal = isTerminalWindowClass(QString::fromLocal8Bit(hint.res_name),
                                                        QString::fromLocal8Bit(hint.res_class));
            XFree(hint.res_name);
            XFree(hint.res_class);
            return terminal;
        }
        Window rootWindow = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(d, window, &rootWindow, &parent, &children, &childCount))
            break;
        if (children)
            XFree(children);
        if (parent == rootWindow)
            break;
        window = parent;
    }
    return false;
}

XTestKeySynthesizer::XTestKeySynthesizer(QString displayName)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->displayName = displayName.toLocal8Bit();
}

XTestKeySynthesizer::~XTestKeySynthesizer() = default;

bool XTestKeySynthesizer::postPasteKeystroke()
{
    Impl &x = *m_impl;
    if (!x.connectDisplay()) {
        qCWarning(lcKeySynthesizer, "No X display with the XTest extension: paste shortcut not sent");
        return false;
    }
    Display *d = x.display.get();
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    if (control == 0 || v == 0) {
        qCWarning(lcKeySynthesizer, "This keyboard has no Control or V key: paste shortcut not sent");
        return false;
    }
    const bool withShift = shift != 0 && x.focusedWindowIsTerminal();

    x.sendKey(control, true);
    if (withShift)
        x.sendKey(shift, true);
    x.sendKey(v, true);
    x.sendKey(v, false);
    if (withShift)
        x.sendKey(shift, false);
    x.sendKey(control, false);
    // A round trip: the keys are in the server's queue before we return, and a broken connection shows.
    XErrorTrap trap(d);
    if (trap.sync() != 0) {
        qCWarning(lcKeySynthesizer, "The X server refused the paste shortcut");
        return false;
    }
    return true;
}
