#pragma once

// Synthetic key presses into the focused application.
class KeySynthesizer
{
public:
    virtual ~KeySynthesizer() = default;

    // Presses and releases the paste shortcut of the window that has the keyboard focus: Ctrl+V, or
    // Ctrl+Shift+V where that window is a terminal. False when the keys could not be sent.
    [[nodiscard]] virtual bool postPasteKeystroke() = 0;
};
