#include "platform/x11/X11KeyboardTap.h"

#include "platform/Logging.h"
#include "platform/desktop/RoleKey.h"

#include <QSettings>
#include <QSocketNotifier>

#include <bitset>
#include <optional>

// Xlib last: its macros clash with Qt's names.
#include "platform/x11/RoleKeyRepeat.h"
#include "platform/x11/XlibSupport.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

QUORVEL_LOGGING_CATEGORY(lcKeyboardTap, "KeyboardTap")

namespace {
const QString kDefaultRoleKey = QStringLiteral("Menu");
// The role key's grab takes the whole keyboard until we read its press and give it back. While it lasts, the
// server sends the keys pressed through it to us alone, without their raw events: a letter typed while we
// are slow to read (a first overlay being built) would reach neither the application nor the gesture. A
// frozen keyboard keeps them for the application, and we hear them as the grab ends.
constexpr int kRoleKeyboardMode = GrabModeSync;
} // namespace

struct X11KeyboardTap::Impl {
    Impl(X11KeyboardTap &owner, QSettings *settings, DisplayLostHandler onLost, QByteArray name)
        : tap(owner)
        , userDefaults(settings)
        , onDisplayLost(onLost)
        , displayName(std::move(name))
    {
    }

    bool connectDisplay();
    KeyCode resolveRoleKey();
    void loadModifierKeys();
    // `keyboardMode`: GrabModeSync freezes the keyboard from the grab's start until it is given back.
    bool grabKey(KeyCode key, int keyboardMode);
    void ungrabKey(KeyCode key);
    void selectRawEvents(bool on);
    void grabSpace();
    void ungrabSpace();
    void readEvents();
    void handleXInputEvent(XGenericEventCookie &cookie);
    void handleRawKey(KeyCode keycode, bool pressed);
    [[nodiscard]] Window root() const { return DefaultRootWindow(display.get()); }

    X11KeyboardTap &tap;
    QSettings *userDefaults;
    DisplayLostHandler onDisplayLost;
    QByteArray displayName;
    DisplayPtr display;
    int xiOpcode = 0;
    KeyCode roleKey = 0;
    KeyCode spaceKey = 0;
    KeyCode escapeKey = 0;
    std::bitset<256> modifierKeys;
    bool active = false;
    bool spaceGrabbed = false;
    // Declared after the display: these go first.
    std::optional<RoleKeyRepeat> roleKeyRepeat;
    std::unique_ptr<QSocketNotifier> notifier;
};

bool X11KeyboardTap::Impl::connectDisplay()
{
    if (display)
        return true;
    DisplayPtr opened = openDisplay(displayName, onDisplayLost);
    if (!opened)
        return false;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(opened.get(), "XInputExtension", &xiOpcode, &firstEvent, &firstError))
        return false;
    // 2.1 delivers raw events to the root window whatever grabs are active; ask for 2.2.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(opened.get(), &major, &minor) != Success || major * 100 + minor < 201)
        return false;
    // Auto-repeat then sends us repeated presses only, without a release before each: a release we see
    // is the key going up.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(opened.get(), True, &detectable);
    if (!detectable)
        qCWarning(lcKeyboardTap, "The X server cannot tell auto-repeat apart; a release may be reported late");
    display = std::move(opened);
    return true;
}

KeyCode X11KeyboardTap::Impl::resolveRoleKey()
{
    Display *d = display.get();
    const auto keycodeOf = [d](const QString &name) -> KeyCode {
        const KeySym sym = XStringToKeysym(name.toLatin1().constData());
        return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    };
    const QString name = roleKeySymName(userDefaults);
    KeyCode code = keycodeOf(name);
    // Space and Escape have jobs of their own while the role key is held.
    if (code != 0 && code != spaceKey && code != escapeKey) {
        qCInfo(lcKeyboardTap, "Dictation key: %s (fnRoleKey in %s)", qUtf8Printable(name),
               qUtf8Printable(userDefaults ? userDefaults->fileName() : QStringLiteral("no settings file")));
        return code;
    }
    if (name != kDefaultRoleKey) {
        qCWarning(lcKeyboardTap, "fnRoleKey \"%s\" cannot be the role key on this keyboard; using Menu",
                  qUtf8Printable(name));
        code = keycodeOf(kDefaultRoleKey);
    }
    if (code == 0)
        qCWarning(lcKeyboardTap, "This keyboard has no Menu key; set fnRoleKey to an X keysym name");
    return code;
}

void X11KeyboardTap::Impl::loadModifierKeys()
{
    modifierKeys.reset();
    XModifierKeymap *map = XGetModifierMapping(display.get());
    if (!map)
        return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        if (map->modifiermap[i] != 0)
            modifierKeys.set(map->modifiermap[i]);
    }
    XFreeModifiermap(map);
}

bool X11KeyboardTap::Impl::grabKey(KeyCode key, int keyboardMode)
{
    // One grab per modifier combination rather than a single AnyModifier grab: that one fails as a whole
    // when another client holds any combination (window managers bind Alt+Space, for one). The key with
    // no modifier must be ours; the combinations others hold stay theirs.
    Display *d = display.get();
    {
        XErrorTrap trap(d);
        XGrabKey(d, key, 0, root(), False, GrabModeAsync, keyboardMode);
        if (trap.sync() != 0)
            return false;
    }
    XErrorTrap trap(d);
    for (unsigned int modifiers = 1; modifiers <= 0xFF; ++modifiers)
        XGrabKey(d, key, modifiers, root(), False, GrabModeAsync, keyboardMode);
    (void)trap.sync();
    return true;
}

void X11KeyboardTap::Impl::ungrabKey(KeyCode key)
{
    XUngrabKey(display.get(), key, AnyModifier, root());
    XFlush(display.get());
}

void X11KeyboardTap::Impl::selectRawEvents(bool on)
{
    unsigned char keyBits[XIMaskLen(XI_LASTEVENT)] = {};
    unsigned char deviceBits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(keyBits, XI_RawKeyPress);
        XISetMask(keyBits, XI_RawKeyRelease);
        // A keyboard attached later: the server sends these only to a selection for all devices.
        XISetMask(deviceBits, XI_HierarchyChanged);
    }
    XIEventMask masks[] = {{XIAllMasterDevices, int(sizeof(keyBits)), keyBits},
                           {XIAllDevices, int(sizeof(deviceBits)), deviceBits}};
    XISelectEvents(display.get(), root(), masks, 2);
    XFlush(display.get());
}

void X11KeyboardTap::Impl::grabSpace()
{
    if (spaceGrabbed || spaceKey == 0)
        return;
    spaceGrabbed = grabKey(spaceKey, GrabModeAsync);
    if (!spaceGrabbed)
        qCWarning(lcKeyboardTap, "Space is grabbed by another application; it is not held back");
}

void X11KeyboardTap::Impl::ungrabSpace()
{
    if (!spaceGrabbed)
        return;
    ungrabKey(spaceKey);
    spaceGrabbed = false;
}

void X11KeyboardTap::Impl::readEvents()
{
    Display *d = display.get();
    while (active && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == KeyPress) {
            // The role key's passive grab just took the whole keyboard and froze it: give it back at once so
            // every other key, also one pressed meanwhile, still reaches the focused application. Its release
            // is heard through raw events. A grab that space started stays until space goes up, so that its
            // release is held back too.
            if (event.xkey.keycode == roleKey) {
                XUngrabKeyboard(d, event.xkey.time);
                XFlush(d);
            }
            continue;
        }
        if (event.type == KeyRelease) {
            // A release that comes while space's grab is active reaches us through that grab, and the server
            // sends us no raw event for it. With detectable auto-repeat on this connection a core release is
            // always a real one.
            if (event.xkey.keycode == roleKey)
                handleRawKey(roleKey, false);
            continue;
        }
        if (event.type != GenericEvent || event.xcookie.extension != xiOpcode || !XGetEventData(d, &event.xcookie))
            continue;
        handleXInputEvent(event.xcookie);
        XFreeEventData(d, &event.xcookie);
    }
}

void X11KeyboardTap::Impl::handleXInputEvent(XGenericEventCookie &cookie)
{
    if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
        const auto keycode = static_cast<KeyCode>(static_cast<const XIRawEvent *>(cookie.data)->detail);
        handleRawKey(keycode, cookie.evtype == XI_RawKeyPress);
    } else if (cookie.evtype == XI_HierarchyChanged && roleKeyRepeat) {
        const auto *change = static_cast<const XIHierarchyEvent *>(cookie.data);
        if (change->flags & (XISlaveAdded | XISlaveAttached | XIDeviceEnabled))
            roleKeyRepeat->reapply();
    }
}

void X11KeyboardTap::Impl::handleRawKey(KeyCode keycode, bool pressed)
{
    if (keycode == roleKey) {
        if (pressed == tap.roleKeyHeld())
            return;   // auto-repeat
        // Space is grabbed before anyone hears of the press, so that no space can slip through.
        if (pressed)
            grabSpace();
        else
            ungrabSpace();
        tap.reportRoleKey(pressed);
    } else if (keycode == spaceKey) {
        tap.reportSpace(pressed);
    } else if (modifierKeys.test(keycode)) {
        tap.reportModifier(keycode);
    } else {
        if (pressed && keycode == escapeKey)
            tap.reportEscape();
        tap.reportOtherKey(keycode, pressed);
    }
}

X11KeyboardTap::X11KeyboardTap(QSettings *userDefaults, DisplayLostHandler onDisplayLost, QString displayName,
                               QObject *parent)
    : KeyboardTap(parent)
    , m_impl(std::make_unique<Impl>(*this, userDefaults, onDisplayLost, displayName.toLocal8Bit()))
{
}

X11KeyboardTap::~X11KeyboardTap()
{
    stop();
}

bool X11KeyboardTap::hasInputAccess()
{
    return m_impl->connectDisplay();
}

bool X11KeyboardTap::start()
{
    Impl &x = *m_impl;
    if (x.active)
        return true;
    if (!x.connectDisplay())
        return false;
    Display *d = x.display.get();
    RoleKeyRepeat::restoreLeftOver(d, RoleKeyRepeat::defaultNotePath());
    x.spaceKey = XKeysymToKeycode(d, XK_space);
    x.escapeKey = XKeysymToKeycode(d, XK_Escape);
    x.roleKey = x.resolveRoleKey();
    if (x.roleKey == 0)
        return false;
    if (!x.grabKey(x.roleKey, kRoleKeyboardMode)) {
        qCWarning(lcKeyboardTap, "The role key is grabbed by another application");
        return false;
    }
    x.roleKeyRepeat.emplace(d, x.roleKey, RoleKeyRepeat::defaultNotePath());
    x.loadModifierKeys();
    x.selectRawEvents(true);
    x.notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
    connect(x.notifier.get(), &QSocketNotifier::activated, this, [this] { m_impl->readEvents(); });
    x.active = true;
    x.readEvents();   // what the set-up's round trips already queued
    return true;
}

void X11KeyboardTap::stop()
{
    Impl &x = *m_impl;
    if (!x.active)
        return;
    x.active = false;
    x.notifier.reset();
    // A press of the role key not read yet holds the keyboard frozen.
    XUngrabKeyboard(x.display.get(), CurrentTime);
    x.ungrabSpace();
    x.ungrabKey(x.roleKey);
    x.roleKeyRepeat.reset();
    x.selectRawEvents(false);
    XSync(x.display.get(), True);   // drop what was queued for the stopped tap
    forgetRoleKey();
}

void X11KeyboardTap::reenable()
{
    Impl &x = *m_impl;
    if (!x.active)
        return;
    if (!x.grabKey(x.roleKey, kRoleKeyboardMode))
        qCWarning(lcKeyboardTap, "The role key is grabbed by another application");
    x.selectRawEvents(true);
    x.readEvents();
}

bool X11KeyboardTap::isActive() const
{
    return m_impl->active;
}
