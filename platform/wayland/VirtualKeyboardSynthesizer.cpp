#include "platform/wayland/VirtualKeyboardSynthesizer.h"

#include "platform/FileDescriptor.h"
#include "platform/Logging.h"
#include "platform/wayland/WaylandConnection.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

// The protocols' keys are Linux input event codes.
#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include "virtual-keyboard-unstable-v1-client.h"

QUORVEL_LOGGING_CATEGORY(lcVirtualKeyboard, "KeySynthesizer")

namespace {

struct XkbContextDeleter {
    void operator()(xkb_context *c) const { xkb_context_unref(c); }
};
struct XkbKeymapDeleter {
    void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
};

} // namespace

struct VirtualKeyboardSynthesizer::Impl {
    bool makeKeyboard();
    void key(uint32_t code, bool pressed);
    void modifiers(uint32_t depressed);

    WaylandConnection &connection;
    std::function<PasteShortcut()> focusedWindowShortcut;
    zwp_virtual_keyboard_manager_v1 *manager = nullptr;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    uint32_t controlMask = 0;
    uint32_t shiftMask = 0;
    QElapsedTimer clock; // the key events' time stamps, in milliseconds
};

bool VirtualKeyboardSynthesizer::Impl::makeKeyboard()
{
    manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
        connection.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    wl_seat *seat = connection.seat();
    if (!manager || !seat)
        return false;
    const std::unique_ptr<xkb_context, XkbContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    const std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr);
    if (!keymap) {
        qCWarning(lcVirtualKeyboard, "No keymap for the virtual keyboard (xkeyboard-config missing?)");
        return false;
    }
    controlMask = 1u << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    shiftMask = 1u << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    char *text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1; // the compositor expects the terminating NUL
    const FileDescriptor keymapFile(::memfd_create("quorvel-keymap", MFD_CLOEXEC));
    const bool written = keymapFile.isOpen() && ::write(keymapFile.get(), text, size) == ssize_t(size);
    std::free(text);
    if (!written)
        return false;
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymapFile.get(), uint32_t(size));
    clock.start();
    return connection.roundtrip();
}

void VirtualKeyboardSynthesizer::Impl::key(uint32_t code, bool pressed)
{
    zwp_virtual_keyboard_v1_key(keyboard, uint32_t(clock.elapsed()), code,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualKeyboardSynthesizer::Impl::modifiers(uint32_t depressed)
{
    zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, 0, 0);
}

VirtualKeyboardSynthesizer::VirtualKeyboardSynthesizer(WaylandConnection &connection,
                                                       std::function<PasteShortcut()> focusedWindowShortcut)
    : m_impl(std::make_unique<Impl>(Impl{connection, std::move(focusedWindowShortcut), {}, {}, 0, 0, {}}))
{
    if (!m_impl->makeKeyboard())
        qCWarning(lcVirtualKeyboard, "The compositor gives no virtual keyboard: the paste keystroke cannot be sent");
}

VirtualKeyboardSynthesizer::~VirtualKeyboardSynthesizer()
{
    if (m_impl->keyboard)
        zwp_virtual_keyboard_v1_destroy(m_impl->keyboard);
    if (m_impl->manager)
        zwp_virtual_keyboard_manager_v1_destroy(m_impl->manager);
    m_impl->connection.flush();
}

bool VirtualKeyboardSynthesizer::isAvailable() const
{
    return m_impl->keyboard != nullptr;
}

PasteShortcut VirtualKeyboardSynthesizer::pasteShortcutForFocusedWindow()
{
    return m_impl->focusedWindowShortcut ? m_impl->focusedWindowShortcut() : PasteShortcut::ControlV;
}

bool VirtualKeyboardSynthesizer::postPasteKeystroke(PasteShortcut shortcut)
{
    Impl &d = *m_impl;
    if (!d.keyboard || d.connection.isBroken())
        return false;
    QList<uint32_t> modifierKeys;
    uint32_t mask = 0;
    if (shortcut == PasteShortcut::ControlV || shortcut == PasteShortcut::ControlShiftV) {
        modifierKeys.append(KEY_LEFTCTRL);
        mask |= d.controlMask;
    }
    if (shortcut == PasteShortcut::ControlShiftV || shortcut == PasteShortcut::ShiftInsert) {
        modifierKeys.append(KEY_LEFTSHIFT);
        mask |= d.shiftMask;
    }
    const uint32_t key = shortcut == PasteShortcut::ShiftInsert ? KEY_INSERT : KEY_V;
    // The compositor hands the modifier state on as we set it, not as it would follow from the keys.
    for (const uint32_t modifier : modifierKeys)
        d.key(modifier, true);
    d.modifiers(mask);
    d.key(key, true);
    d.key(key, false);
    for (const uint32_t modifier : modifierKeys)
        d.key(modifier, false);
    d.modifiers(0);
    return d.connection.roundtrip();
}
