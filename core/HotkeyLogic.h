#pragma once

#include "platform/KeyEvent.h"

#include <QString>

#include <optional>

// What the hotkey remembers about the gesture in progress.
struct HotkeyState {
    bool fnKeyDown = false;             // fn is held, as the tap saw it
    bool spacePressedDuringFn = false;  // space went down at least once while fn was held
    bool otherKeysDuringFn = false;     // another key went down while fn was held (cancel already posted)

    friend bool operator==(const HotkeyState &, const HotkeyState &) = default;
};

enum class KeyVerdict { Invalid, Pass, Swallow };

enum class HotkeyCallback { Invalid, FnDown, FnUp, FnCancelled };

struct HotkeyPost {
    HotkeyCallback callback = HotkeyCallback::Invalid;
    bool spaceHeld = false;             // FnUp only

    friend bool operator==(const HotkeyPost &, const HotkeyPost &) = default;
};

struct HotkeyDecision {
    KeyVerdict verdict = KeyVerdict::Invalid;
    HotkeyState state;                  // the state after the event
    std::optional<HotkeyPost> post;     // to be run on the GUI thread after the event is answered
    bool reenableTap = false;           // the desktop switched the tap off
    QString debugLine;                  // empty when the event is not worth a log line
};

// Decides one keyboard event: whether it reaches applications, how the gesture state moves and which
// callback follows. Pure, so the whole table runs without a keyboard.
[[nodiscard]] HotkeyDecision decideHotkeyEvent(KeyEventType type, qint64 keyCode, quint64 flags, HotkeyState state);
