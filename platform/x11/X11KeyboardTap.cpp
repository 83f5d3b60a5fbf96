#include "platform/x11/X11KeyboardTap.h"

#include "platform/Logging.h"
#include "platform/desktop/RoleKey.h"

#include <QSettings>
#include <QSocketNotifier>
#include <QThread>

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

// A key as the watch heard it, on its way to the GUI thread.
struct X11KeyboardTap::Heard {
    enum class Kind : quint8 { RoleKey, Space, Modifier, Other };
    Kind kind;
    KeyCode keycode;
    bool pressed;
    bool escape;
};

// Everything here runs on the key watch thread, where this object lives.
struct X11KeyboardTap::Impl : QObject {
    Impl(X11KeyboardTap &owner, DisplayLostHandler onLost, QByteArray name)
        : tap(owner)
        , onDisplayLost(onLost)
        , displayName(std::move(name))
    {
    }

    bool connectDisplay();
    // `roleKeyName` and `settingsFile`: the preference, read on the GUI thread, where the settings are used.
    bool start(quint64 run, const QString &roleKeyName, const QString &settingsFile);
    void stop();
    void reenable();
    KeyCode resolveRoleKey(const QString &name, const QString &settingsFile);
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
    void report(Heard::Kind kind, KeyCode keycode, bool pressed, bool escape = false);
    // Only once every event read so far is handled: posting takes a lock of the GUI thread's, which a stopped
    // GUI thread may hold, and a role key's press read meanwhile must first give the keyboard back.
    void passHeardOn();
    [[nodiscard]] Window root() const { return DefaultRootWindow(display.get()); }

    X11KeyboardTap &tap;
    DisplayLostHandler onDisplayLost;
    QByteArray displayName;
    DisplayPtr display;
    int xiOpcode = 0;
    KeyCode roleKey = 0;
    KeyCode spaceKey = 0;
    KeyCode escapeKey = 0;
    std::bitset<256> modifierKeys;
    bool active = false;
    quint64 run = 0;
    // The watch's own view, which decides the space grab; the tap's follows it on the GUI thread.
    bool roleKeyHeld = false;
    bool spaceGrabbed = false;
    // Declared after the display: these go first.
    std::optional<RoleKeyRepeat> roleKeyRepeat;
    std::unique_ptr<QSocketNotifier> notifier;
    QList<Heard> heard;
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

KeyCode X11KeyboardTap::Impl::resolveRoleKey(const QString &name, const QString &settingsFile)
{
    Display *d = display.get();
    const auto keycodeOf = [d](const QString &keysymName) -> KeyCode {
        const KeySym sym = XStringToKeysym(keysymName.toLatin1().constData());
        return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    };
    KeyCode code = keycodeOf(name);
    // Space and Escape have jobs of their own while the role key is held.
    if (code != 0 && code != spaceKey && code != escapeKey) {
        qCInfo(lcKeyboardTap, "Dictation key: %s (fnRoleKey in %s)", qUtf8Printable(name),
               qUtf8Printable(settingsFile));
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
    passHeardOn();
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
        if (pressed == roleKeyHeld)
            return;   // auto-repeat
        roleKeyHeld = pressed;
        // Space is grabbed before anyone hears of the press, so that no space can slip through.
        if (pressed)
            grabSpace();
        else
            ungrabSpace();
        report(Heard::Kind::RoleKey, keycode, pressed);
    } else if (keycode == spaceKey) {
        report(Heard::Kind::Space, keycode, pressed);
    } else if (modifierKeys.test(keycode)) {
        report(Heard::Kind::Modifier, keycode, pressed);
    } else {
        report(Heard::Kind::Other, keycode, pressed, pressed && keycode == escapeKey);
    }
}

void X11KeyboardTap::Impl::report(Heard::Kind kind, KeyCode keycode, bool pressed, bool escape)
{
    heard.append(Heard{kind, keycode, pressed, escape});
}

void X11KeyboardTap::Impl::passHeardOn()
{
    if (heard.isEmpty())
        return;
    // Posted to the tap's thread: one queue, so in order.
    QMetaObject::invokeMethod(
        &tap, [tap = &tap, keys = std::exchange(heard, {}), r = run] { tap->deliver(r, keys); },
        Qt::QueuedConnection);
}

bool X11KeyboardTap::Impl::start(quint64 newRun, const QString &roleKeyName, const QString &settingsFile)
{
    if (active)
        return true;
    if (!connectDisplay())
        return false;
    Display *d = display.get();
    RoleKeyRepeat::restoreLeftOver(d, RoleKeyRepeat::defaultNotePath());
    spaceKey = XKeysymToKeycode(d, XK_space);
    escapeKey = XKeysymToKeycode(d, XK_Escape);
    roleKey = resolveRoleKey(roleKeyName, settingsFile);
    if (roleKey == 0)
        return false;
    if (!grabKey(roleKey, kRoleKeyboardMode)) {
        qCWarning(lcKeyboardTap, "The role key is grabbed by another application");
        return false;
    }
    roleKeyRepeat.emplace(d, roleKey, RoleKeyRepeat::defaultNotePath());
    loadModifierKeys();
    selectRawEvents(true);
    notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    run = newRun;
    roleKeyHeld = false;
    active = true;
    readEvents();   // what the set-up's round trips already queued
    return true;
}

void X11KeyboardTap::Impl::stop()
{
    if (!active)
        return;
    active = false;
    notifier.reset();
    // A press of the role key not read yet holds the keyboard frozen.
    XUngrabKeyboard(display.get(), CurrentTime);
    ungrabSpace();
    ungrabKey(roleKey);
    roleKeyRepeat.reset();
    selectRawEvents(false);
    XSync(display.get(), True);   // drop what was queued for the stopped tap
    heard.clear();
    roleKeyHeld = false;
}

void X11KeyboardTap::Impl::reenable()
{
    if (!active)
        return;
    if (!grabKey(roleKey, kRoleKeyboardMode))
        qCWarning(lcKeyboardTap, "The role key is grabbed by another application");
    selectRawEvents(true);
    readEvents();
}

template<typename Job>
auto X11KeyboardTap::onWatchThread(Job job)
{
    if constexpr (std::is_void_v<std::invoke_result_t<Job>>) {
        QMetaObject::invokeMethod(m_impl.get(), std::move(job), Qt::BlockingQueuedConnection);
    } else {
        std::invoke_result_t<Job> result{};
        QMetaObject::invokeMethod(m_impl.get(), std::move(job), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

X11KeyboardTap::X11KeyboardTap(QSettings *userDefaults, DisplayLostHandler onDisplayLost, QString displayName,
                               QObject *parent)
    : KeyboardTap(parent)
    , m_userDefaults(userDefaults)
    , m_thread(std::make_unique<QThread>())
    , m_impl(std::make_unique<Impl>(*this, onDisplayLost, displayName.toLocal8Bit()))
{
    m_thread->setObjectName(QStringLiteral("Key watch"));
    m_impl->moveToThread(m_thread.get());
    m_thread->start();
}

X11KeyboardTap::~X11KeyboardTap()
{
    stop();
    // The connection closes on the thread that used it.
    onWatchThread([impl = m_impl.get()] { impl->display.reset(); });
    m_thread->quit();
    m_thread->wait();
}

bool X11KeyboardTap::hasInputAccess()
{
    return onWatchThread([impl = m_impl.get()] { return impl->connectDisplay(); });
}

bool X11KeyboardTap::start()
{
    if (m_active)
        return true;
    const quint64 run = m_run + 1;
    const QString roleKeyName = roleKeySymName(m_userDefaults);
    const QString settingsFile = m_userDefaults ? m_userDefaults->fileName() : QStringLiteral("no settings file");
    if (!onWatchThread([&, impl = m_impl.get()] { return impl->start(run, roleKeyName, settingsFile); }))
        return false;
    m_run = run;
    m_active = true;
    return true;
}

void X11KeyboardTap::stop()
{
    if (!m_active)
        return;
    m_active = false;
    onWatchThread([impl = m_impl.get()] { impl->stop(); });
    forgetRoleKey();
}

void X11KeyboardTap::reenable()
{
    if (m_active)
        onWatchThread([impl = m_impl.get()] { impl->reenable(); });
}

bool X11KeyboardTap::isActive() const
{
    return m_active;
}

void X11KeyboardTap::deliver(quint64 run, const QList<Heard> &keys)
{
    for (const Heard &heard : keys) {
        // A key heard before a stop, or in an earlier run, comes too late (also one a listener's stop follows).
        if (!m_active || run != m_run)
            return;
        deliver(heard);
    }
}

void X11KeyboardTap::deliver(const Heard &heard)
{
    switch (heard.kind) {
    case Heard::Kind::RoleKey:
        reportRoleKey(heard.pressed);
        break;
    case Heard::Kind::Space:
        reportSpace(heard.pressed);
        break;
    case Heard::Kind::Modifier:
        reportModifier(heard.keycode);
        break;
    case Heard::Kind::Other:
        if (heard.escape)
            reportEscape();
        reportOtherKey(heard.keycode, heard.pressed);
        break;
    }
}
