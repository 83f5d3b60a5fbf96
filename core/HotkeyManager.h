#pragma once

#include "core/AppEnvironment.h"

#include <QObject>

#include <functional>

// Watches the fn role key and turns it into fn-down, fn-up (with whether space was pressed while it was
// held) and cancel (another key while it was held).
class HotkeyManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool eventTapActive READ eventTapActive NOTIFY eventTapActiveChanged)

public:
    explicit HotkeyManager(const AppEnvironment &env, QObject *parent = nullptr);
    ~HotkeyManager() override;

    void setupEventTap();
    void retryEventTapIfNeeded();
    void teardownEventTap();
    [[nodiscard]] bool eventTapActive() const { return m_eventTapActive; }

    void setOnFnDown(std::function<void()> callback) { m_onFnDown = std::move(callback); }
    void setOnFnUp(std::function<void(bool spaceHeld)> callback) { m_onFnUp = std::move(callback); }
    void setOnFnCancelled(std::function<void()> callback) { m_onFnCancelled = std::move(callback); }

Q_SIGNALS:
    void eventTapActiveChanged();

private:
    const AppEnvironment &m_env;
    bool m_eventTapActive = false;
    std::function<void()> m_onFnDown;
    std::function<void(bool)> m_onFnUp;
    std::function<void()> m_onFnCancelled;
};
