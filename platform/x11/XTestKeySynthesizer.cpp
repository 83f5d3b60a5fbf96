#include "platform/x11/XTestKeySynthesizer.h"

#include "platform/Logging.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/PasteShortcutTable.h"

#include <QList>
#include <QStringList>

#include <optional>

// Xlib last: its macros clash with Qt's names.
#include "platform/x11/XlibSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

QUORVEL_LOGGING_CATEGORY(lcKeySynthesizer, "KeySynthesizer")

namespace {

// Deep enough for any toolkit's nesting below a top-level window.
constexpr int kMaxAncestors = 16;

// The top-level window's identity as far as the paste shortcut needs it.
struct WindowIdentity {
    QString instanceName;
    QString className;
    QStringList announcedIds; // _GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE
};

QString withoutDesktopSuffix(QString id)
{
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

// Lock keys change state on their press: pressing one again would switch the lock.
bool isLockKey(KeySym keysym)
{
    return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock || keysym == XK_Scroll_Lock;
}

} // namespace

struct XTestKeySynthesizer::Impl {
    bool connectDisplay();
    std::optional<WindowIdentity> focusedWindow();
    std::optional<QString> textProperty(Window window, const char *name);
    QStringList categoriesOf(const WindowIdentity &window);
    QList<KeyCode> heldModifierKeys();
    void sendKey(KeyCode key, bool pressed) { XTestFakeKeyEvent(display.get(), key, pressed ? True : False, CurrentTime); }

    DisplayLostHandler onDisplayLost = nullptr;
    QByteArray displayName;
    DisplayPtr display;
    DesktopEntryCatalog desktopEntries;
};

bool XTestKeySynthesizer::Impl::connectDisplay()
{
    if (display)
        return true;
    DisplayPtr opened = openDisplay(displayName, onDisplayLost);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!opened || !XTestQueryExtension(opened.get(), &eventBase, &errorBase, &major, &minor))
        return false;
    display = std::move(opened);
    return true;
}

std::optional<QString> XTestKeySynthesizer::Impl::textProperty(Window window, const char *name)
{
    Display *d = display.get();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *value = nullptr;
    // An atom nobody has made is a property no window carries.
    const Atom property = XInternAtom(d, name, True);
    if (property == None)
        return std::nullopt;
    const int status = XGetWindowProperty(d, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                          &count, &after, &value);
    std::optional<QString> text;
    if (status == Success && value && format == 8 && count > 0)
        text = QString::fromUtf8(reinterpret_cast<const char *>(value), qsizetype(count));
    if (value)
        XFree(value);
    return text;
}

std::optional<WindowIdentity> XTestKeySynthesizer::Impl::focusedWindow()
{
    Display *d = display.get();
    XErrorTrap trap(d); // the focused window may vanish while we look at it
    Window window = 0;
    int revertTo = 0;
    XGetInputFocus(d, &window, &revertTo);
    // The focus may sit on a child of the application's top-level window: WM_CLASS is on the top level.
    for (int depth = 0; depth < kMaxAncestors && window != None && window != PointerRoot; ++depth) {
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(d, window, &hint)) {
            WindowIdentity identity;
            identity.instanceName = QString::fromLocal8Bit(hint.res_name);
            identity.className = QString::fromLocal8Bit(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
            for (const char *property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
                if (const auto id = textProperty(window, property))
                    identity.announcedIds.append(withoutDesktopSuffix(*id));
            }
            return identity;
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
    return std::nullopt;
}

QStringList XTestKeySynthesizer::Impl::categoriesOf(const WindowIdentity &window)
{
    const auto entry =
        desktopEntries.applicationOfWindow(window.announcedIds, window.instanceName, window.className).entry;
    return entry ? entry->categories : QStringList();
}

QList<KeyCode> XTestKeySynthesizer::Impl::heldModifierKeys()
{
    Display *d = display.get();
    char pressed[32] = {};
    XQueryKeymap(d, pressed);
    XModifierKeymap *map = XGetModifierMapping(d);
    QList<KeyCode> held;
    if (!map)
        return held;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode key = map->modifiermap[modifier * map->max_keypermod + i];
            if (key == 0 || !(pressed[key / 8] & (1 << (key % 8))) || held.contains(key))
                continue;
            if (!isLockKey(XkbKeycodeToKeysym(d, key, 0, 0)))
                held.append(key);
        }
    }
    XFreeModifiermap(map);
    return held;
}

XTestKeySynthesizer::XTestKeySynthesizer(DisplayLostHandler onDisplayLost, QString displayName)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->onDisplayLost = onDisplayLost;
    m_impl->displayName = displayName.toLocal8Bit();
}

XTestKeySynthesizer::~XTestKeySynthesizer() = default;

PasteShortcut XTestKeySynthesizer::pasteShortcutForFocusedWindow()
{
    Impl &x = *m_impl;
    if (!x.connectDisplay())
        return PasteShortcut::ControlV;
    const auto window = x.focusedWindow();
    if (!window)
        return PasteShortcut::ControlV;
    // The table first: a known window class needs no desktop entry read.
    if (const auto shortcut = listedPasteShortcut(window->instanceName, window->className))
        return *shortcut;
    return pasteShortcutForWindow(window->instanceName, window->className, x.categoriesOf(*window));
}

bool XTestKeySynthesizer::postPasteKeystroke(PasteShortcut shortcut)
{
    Impl &x = *m_impl;
    if (!x.connectDisplay()) {
        qCWarning(lcKeySynthesizer, "No X display with the XTest extension: paste shortcut not sent");
        return false;
    }
    Display *d = x.display.get();
    QList<KeySym> keysyms;
    switch (shortcut) {
    case PasteShortcut::ControlV:
        keysyms = {XK_Control_L, XK_v};
        break;
    case PasteShortcut::ControlShiftV:
        keysyms = {XK_Control_L, XK_Shift_L, XK_v};
        break;
    case PasteShortcut::ShiftInsert:
        keysyms = {XK_Shift_L, XK_Insert};
        break;
    }
    QList<KeyCode> keys;
    for (const KeySym keysym : keysyms) {
        const KeyCode key = XKeysymToKeycode(d, keysym);
        if (key == 0) {
            qCWarning(lcKeySynthesizer, "This keyboard has no %s key: paste shortcut not sent", XKeysymToString(keysym));
            return false;
        }
        keys.append(key);
    }

    // The application must see the shortcut alone: a Shift or Alt the user still holds would make Ctrl+V
    // another shortcut. They are pressed again after it, as the user still holds them.
    const QList<KeyCode> held = x.heldModifierKeys();
    for (const KeyCode key : held)
        x.sendKey(key, false);
    for (const KeyCode key : keys)
        x.sendKey(key, true);
    for (auto key = keys.crbegin(); key != keys.crend(); ++key)
        x.sendKey(*key, false);
    for (const KeyCode key : held)
        x.sendKey(key, true);
    // A round trip: the keys are in the server's queue before we return, and a broken connection shows.
    XErrorTrap trap(d);
    if (trap.sync() != 0) {
        qCWarning(lcKeySynthesizer, "The X server refused the paste shortcut");
        return false;
    }
    return true;
}
