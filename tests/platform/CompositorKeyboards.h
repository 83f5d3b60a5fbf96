#pragma once

// Keyboards a Wayland desktop test presses keys on, as the user would on a real one: sway's bindings and
// KWin's global shortcuts see their keys as they see any keyboard's.

#include "platform/FileDescriptor.h"
#include "platform/wayland/WaylandConnection.h"

#include <QElapsedTimer>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include "fake-input-client.h"
#include "virtual-keyboard-unstable-v1-client.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// A virtual keyboard of the test's own (wlroots compositors: sway).
class VirtualTestKeyboard
{
public:
    VirtualTestKeyboard()
        : m_connection(WaylandConnection::open())
    {
        if (!m_connection)
            return;
        auto *manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            m_connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
        if (!manager || !m_connection->seat())
            return;
        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        m_controlMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        m_shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        const size_t size = std::strlen(text) + 1;
        const FileDescriptor keymapFile(::memfd_create("test-keymap", MFD_CLOEXEC));
        const bool written = keymapFile.isOpen() && ::write(keymapFile.get(), text, size) == ssize_t(size);
        std::free(text);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, m_connection->seat());
        if (written)
            zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymapFile.get(), uint32_t(size));
        m_clock.start();
        m_connection->roundtrip();
    }
    ~VirtualTestKeyboard()
    {
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
    }

    [[nodiscard]] bool isReady() const { return m_keyboard != nullptr; }

    void press(uint32_t key) { send(key, WL_KEYBOARD_KEY_STATE_PRESSED); }
    void release(uint32_t key) { send(key, WL_KEYBOARD_KEY_STATE_RELEASED); }

private:
    // wlroots leaves the modifier state of a virtual keyboard as its client sets it, whatever keys it sends:
    // without the state set here, an application hears Ctrl+S as a plain "s" (measured with KWrite).
    void send(uint32_t key, uint32_t state)
    {
        const uint32_t mask = key == KEY_LEFTCTRL ? m_controlMask : key == KEY_LEFTSHIFT ? m_shiftMask : 0;
        const uint32_t before = m_depressed;
        m_depressed = state == WL_KEYBOARD_KEY_STATE_PRESSED ? m_depressed | mask : m_depressed & ~mask;
        zwp_virtual_keyboard_v1_key(m_keyboard, uint32_t(m_clock.elapsed()), key, state);
        if (m_depressed != before)
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, m_depressed, 0, 0, 0);
        m_connection->roundtrip();
    }

    std::unique_ptr<WaylandConnection> m_connection;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    uint32_t m_controlMask = 0;
    uint32_t m_shiftMask = 0;
    uint32_t m_depressed = 0;
    QElapsedTimer m_clock;
};

// Keys through KWin's fake input (the program needs the grant: scripts/with-wayland-session gives it).
class FakeInputKeyboard
{
public:
    FakeInputKeyboard()
        : m_connection(WaylandConnection::open())
    {
        if (m_connection)
            m_fakeInput = static_cast<org_kde_kwin_fake_input *>(m_connection->bind(&org_kde_kwin_fake_input_interface, 4));
        if (m_fakeInput) {
            org_kde_kwin_fake_input_authenticate(m_fakeInput, "Quorvel test", "press keys");
            m_connection->roundtrip();
        }
    }
    ~FakeInputKeyboard()
    {
        if (m_fakeInput)
            org_kde_kwin_fake_input_destroy(m_fakeInput);
    }
    [[nodiscard]] bool isReady() const { return m_fakeInput != nullptr; }
    void press(uint32_t key) { send(key, WL_KEYBOARD_KEY_STATE_PRESSED); }
    void release(uint32_t key) { send(key, WL_KEYBOARD_KEY_STATE_RELEASED); }

private:
    void send(uint32_t key, uint32_t state)
    {
        org_kde_kwin_fake_input_keyboard_key(m_fakeInput, key, state);
        m_connection->roundtrip();
    }

    std::unique_ptr<WaylandConnection> m_connection;
    org_kde_kwin_fake_input *m_fakeInput = nullptr;
};

