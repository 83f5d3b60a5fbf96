#pragma once

// How the focused window pastes: the keys that paste into it, and the buffer they paste from.
enum class PasteShortcut {
    ControlV,      // the clipboard, with the shortcut nearly every application binds
    ControlShiftV, // the clipboard, in terminals, where Ctrl+V types a control character
    ShiftInsert,   // the primary selection (and the clipboard) in the xterm and rxvt families and Emacs
};

// Whether `shortcut` pastes the primary selection rather than the clipboard.
[[nodiscard]] constexpr bool pastesPrimarySelection(PasteShortcut shortcut)
{
    return shortcut == PasteShortcut::ShiftInsert;
}

// Synthetic key presses into the focused application.
class KeySynthesizer
{
public:
    virtual ~KeySynthesizer() = default;

    // The paste shortcut of the window that has the keyboard focus now; Ctrl+V when it cannot be told.
    [[nodiscard]] virtual PasteShortcut pasteShortcutForFocusedWindow() = 0;

    // Presses and releases `shortcut` and nothing else: modifiers the user holds are let go for it and
    // pressed again after. False when the keys could not be sent.
    [[nodiscard]] virtual bool postPasteKeystroke(PasteShortcut shortcut) = 0;
};
