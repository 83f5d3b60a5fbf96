#pragma once

#include "core/AppEnvironment.h"
#include "core/HotkeyLogic.h"

#include <QObject>
#include <QPointer>

#include <functional>

// Watches the fn role key and turns it into fn-down, fn-up (with whether space was pressed while it was
// held) and cancel (another key while it was held). The callbacks run on the GUI thread, posted after
// the key event has been answered, and only while the manager exists.
class HotkeyManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool eventTapActive READ eventTapActive NOTIFY eventTapActiveChanged)
    Q_PROPERTY(bool fnKeyDown READ fnKeyDown NOTIFY fnKeyDownChanged)
    Q_PROPERTY(bool spacePressedDuringFn READ spacePressedDuringFn NOTIFY spacePressedDuringFnChanged)
    Q_PROPERTY(bool otherKeysDuringFn READ otherKeysDuringFn NOTIFY otherKeysDuringFnChanged)

public:
    static constexpr qint64 fnKeyCode = kFnKeyCode;
    static constexpr qint64 spaceKeyCode = kSpaceKeyCode;

    // Sets the tap up at once.
    explicit HotkeyManager(const AppEnvironment &env, QObject *parent = nullptr);
    ~HotkeyManager() override;

    void setupEventTap();
    // Sets the tap up again while it is not active; called periodically until it is.
    void retryEventTapIfNeeded();
    // Stops the tap; eventTapActive keeps its value.
    void teardownEventTap();

    // The body of the tap: decides one event and posts the callback it calls for.
    KeyVerdict handleEvent(const KeyEvent &event);

    [[nodiscard]] bool eventTapActive() const { return m_eventTapActive; }
    [[nodiscard]] bool fnKeyDown() const { return m_state.fnKeyDown; }
    [[nodiscard]] bool spacePressedDuringFn() const { return m_state.spacePressedDuringFn; }
    [[nodiscard]] bool otherKeysDuringFn() const { return m_state.otherKeysDuringFn; }

    void setOnFnDown(std::function<void()> callback) { m_onFnDown = std::move(callback); }
    void setOnFnUp(std::function<void(bool spaceHeld)> callback) { m_onFnUp = std::move(callback); }
    void setOnFnCancelled(std::function<void()> callback) { m_onFnCancelled = std::move(callback); }

Q_SIGNALS:
    void eventTapActiveChanged();
    void fnKeyDownChanged();
    void spacePressedDuringFnChanged();
    void otherKeysDuringFnChanged();

private:
    void setEventTapActive(bool active);
    void setState(HotkeyState state);
    void post(HotkeyPost post);

    QPointer<KeyboardTap> m_tap;
    bool m_tapCreated = false;
    QMetaObject::Connection m_tapConnection;
    bool m_eventTapActive = false;
    HotkeyState m_state;
    std::function<void()> m_onFnDown;
    std::function<void(bool)> m_onFnUp;
    std::function<void()> m_onFnCancelled;
};
