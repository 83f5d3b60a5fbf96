#pragma once

#include <QtGlobal>

// One keyboard event as the hotkey logic reads it, whatever the desktop. The numbers are the ones the
// logic was designed around: the fn role key arrives as a flags change of key code 63 carrying the fn
// flag, space as key code 49; every other key carries the desktop's own code above kNativeKeyCodeBase, so
// it can never be mistaken for either.
enum class KeyEventType : quint32 {
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    TapDisabledByTimeout = 0xFFFFFFFE,
    TapDisabledByUserInput = 0xFFFFFFFF,
};

inline constexpr qint64 kFnKeyCode = 63;
inline constexpr qint64 kSpaceKeyCode = 49;
inline constexpr quint64 kFnFlag = 0x800000;
inline constexpr qint64 kNativeKeyCodeBase = 0x10000;

struct KeyEvent {
    KeyEventType type = KeyEventType::KeyDown;
    qint64 keyCode = 0;
    quint64 flags = 0;

    friend bool operator==(const KeyEvent &, const KeyEvent &) = default;
};
