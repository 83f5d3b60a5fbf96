#include "platform/KeyboardTap.h"

bool KeyboardTap::reportRoleKey(bool pressed)
{
    if (std::exchange(m_roleKeyHeld, pressed) == pressed)
        return false;
    report(KeyEventType::FlagsChanged, kFnKeyCode);
    return true;
}

void KeyboardTap::reportSpace(bool pressed)
{
    report(pressed ? KeyEventType::KeyDown : KeyEventType::KeyUp, kSpaceKeyCode);
}

void KeyboardTap::reportModifier(qint64 nativeCode)
{
    report(KeyEventType::FlagsChanged, kNativeKeyCodeBase + nativeCode);
}

void KeyboardTap::reportOtherKey(qint64 nativeCode, bool pressed)
{
    report(pressed ? KeyEventType::KeyDown : KeyEventType::KeyUp, kNativeKeyCodeBase + nativeCode);
}

void KeyboardTap::reportEscape()
{
    Q_EMIT escapePressed(QPrivateSignal{});
}

void KeyboardTap::reportTapDisabled()
{
    Q_EMIT keyEvent(KeyEvent{KeyEventType::TapDisabledByTimeout, 0, 0}, QPrivateSignal{});
}

void KeyboardTap::report(KeyEventType type, qint64 keyCode)
{
    Q_EMIT keyEvent(KeyEvent{type, keyCode, m_roleKeyHeld ? kFnFlag : 0}, QPrivateSignal{});
}
