#pragma once

#include "platform/KeySynthesizer.h"

#include <functional>
#include <memory>

class WaylandConnection;

// The paste keystroke in a Wayland session through a virtual keyboard of our own
// (zwp_virtual_keyboard_v1: wlroots compositors), which reaches native Wayland clients as the keyboard
// does. The keyboard and its keymap (the US layout, of which only the modifiers, V and Insert are used)
// are made once, at construction, so that the compositor and the applications have taken the new
// keyboard in before its first keystroke. Keys the user holds on the real keyboard do not mix in: the
// virtual keyboard has modifier state of its own.
class VirtualKeyboardSynthesizer final : public KeySynthesizer
{
public:
    // `connection` must outlive this object. `focusedWindowShortcut` tells the paste shortcut of the window
    // that has the focus now (the compositor's IPC knows it).
    VirtualKeyboardSynthesizer(WaylandConnection &connection, std::function<PasteShortcut()> focusedWindowShortcut);
    ~VirtualKeyboardSynthesizer() override;

    // Whether the compositor gave us a keyboard.
    [[nodiscard]] bool isAvailable() const;

    [[nodiscard]] PasteShortcut pasteShortcutForFocusedWindow() override;
    [[nodiscard]] bool postPasteKeystroke(PasteShortcut shortcut) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
