#pragma once

#include <optional>

// The test's own X connection, for what the server says of a key's auto-repeat: on the core keyboard, or on
// one keyboard device. Keys by their key codes.
class KeyRepeatProbe
{
public:
    KeyRepeatProbe();
    ~KeyRepeatProbe();
    KeyRepeatProbe(const KeyRepeatProbe &) = delete;
    KeyRepeatProbe &operator=(const KeyRepeatProbe &) = delete;

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }
    [[nodiscard]] int keycode(const char *keysymName) const;
    // The server's auto-repeat as a whole, and of one key.
    [[nodiscard]] bool globalRepeatOn() const;
    [[nodiscard]] bool repeats(int key) const;
    void setRepeat(int key, bool on) const;

    // The XInput device of that name.
    [[nodiscard]] std::optional<int> deviceNamed(const char *name) const;
    [[nodiscard]] bool deviceRepeats(int device, int key) const;
    // The keyboard device taken off the core keyboard, its key's repeat turned on, and attached again: what a
    // keyboard plugged in brings.
    void reattachRepeating(int device, int key) const;

private:
    struct _XDisplay *m_display;
};
