#pragma once

#include "platform/KeyEvent.h"

#include <QFlags>
#include <QObject>

// What of the hotkey a tap hears beyond the role key's own press and release (hold and tap, which every
// tap hears). A desktop that reports the role key alone keeps none of these.
enum class HotkeyBehaviour : quint8 {
    HandsFree = 0x1,       // space while the role key is held
    EscapeCancels = 0x2,   // Escape while the overlay records
    OtherKeyCancels = 0x4, // any other key while the role key is held
};
Q_DECLARE_FLAGS(HotkeyBehaviours, HotkeyBehaviour)
Q_DECLARE_OPERATORS_FOR_FLAGS(HotkeyBehaviours)

// The session-wide keyboard watch behind the dictation hotkey. One physical key plays the fn role: it
// never reaches applications, space is held back from them while the role key is down, and every other
// key reaches the focused application unchanged. Events are reported in the hotkey logic's terms
// (KeyEvent) on the GUI thread, synchronously, so a listener must answer at once.
class KeyboardTap : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether the desktop lets this process watch and filter the keyboard at all.
    [[nodiscard]] virtual bool hasInputAccess() = 0;
    // Starts watching; true when the tap is active afterwards. Starting an active tap changes nothing.
    [[nodiscard]] virtual bool start() = 0;
    virtual void stop() = 0;
    // Puts back to work a tap that the desktop switched off.
    virtual void reenable() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
    // What this tap hears of the hotkey's behaviours; what the main window offers follows it.
    [[nodiscard]] virtual HotkeyBehaviours behaviours() const = 0;

    [[nodiscard]] bool roleKeyHeld() const { return m_roleKeyHeld; }

Q_SIGNALS:
    void keyEvent(KeyEvent event, QPrivateSignal);
    // Escape went down (it still reaches the focused application).
    void escapePressed(QPrivateSignal);

protected:
    // Implementations report raw transitions here; the translation into KeyEvents lives in one place.
    // Auto-repeat of the role key collapses here: true only when its held state really changed.
    bool reportRoleKey(bool pressed);
    void reportSpace(bool pressed);
    void reportModifier(qint64 nativeCode);
    void reportOtherKey(qint64 nativeCode, bool pressed);
    void reportEscape();
    void reportTapDisabled();
    // A stopped tap forgets a role key it saw going down.
    void forgetRoleKey() { m_roleKeyHeld = false; }

private:
    void report(KeyEventType type, qint64 keyCode);

    bool m_roleKeyHeld = false;
};
