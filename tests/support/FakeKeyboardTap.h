#pragma once

#include "platform/KeyboardTap.h"

// A keyboard tap driven by the test: access and start can be refused, keys are pressed by hand and go
// through the same translation as the real tap's.
class FakeKeyboardTap final : public KeyboardTap
{
    Q_OBJECT

public:
    using KeyboardTap::KeyboardTap;

    [[nodiscard]] bool hasInputAccess() override { return m_access; }
    [[nodiscard]] bool start() override;
    void stop() override;
    void reenable() override { ++m_reenableCount; }
    [[nodiscard]] bool isActive() const override { return m_active; }
    [[nodiscard]] HotkeyBehaviours behaviours() const override { return m_behaviours; }

    // Without access the tap cannot start, like a desktop that refuses the keyboard hook.
    void setAccess(bool granted) { m_access = granted; }
    // What the tap says it hears; all of it unless a test plays a desktop that reports the role key alone.
    void setBehaviours(HotkeyBehaviours behaviours) { m_behaviours = behaviours; }
    [[nodiscard]] int startCount() const { return m_startCount; }
    [[nodiscard]] int stopCount() const { return m_stopCount; }
    [[nodiscard]] int reenableCount() const { return m_reenableCount; }

    // Keys reach listeners only while the tap is active. A repeated press of the role key is what
    // auto-repeat delivers.
    void pressRoleKey() { if (m_active) reportRoleKey(true); }
    void releaseRoleKey() { if (m_active) reportRoleKey(false); }
    void pressSpace() { if (m_active) reportSpace(true); }
    void releaseSpace() { if (m_active) reportSpace(false); }
    void pressKey(qint64 nativeCode) { if (m_active) reportOtherKey(nativeCode, true); }
    void releaseKey(qint64 nativeCode) { if (m_active) reportOtherKey(nativeCode, false); }
    void changeModifier(qint64 nativeCode) { if (m_active) reportModifier(nativeCode); }
    void pressEscape() { if (m_active) reportEscape(); }
    void disableByDesktop() { if (m_active) reportTapDisabled(); }

private:
    bool m_access = true;
    HotkeyBehaviours m_behaviours =
        HotkeyBehaviour::HandsFree | HotkeyBehaviour::EscapeCancels | HotkeyBehaviour::OtherKeyCancels;
    bool m_active = false;
    int m_startCount = 0;
    int m_stopCount = 0;
    int m_reenableCount = 0;
};
