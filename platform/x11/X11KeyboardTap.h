#pragma once

#include "platform/DisplayConnection.h"
#include "platform/KeyboardTap.h"

#include <QList>
#include <QString>

#include <memory>

class QSettings;
class QThread;

// The keyboard tap on X11, on a connection of its own. It hears every key through XInput2 raw events on
// the root window and holds keys back from applications with grabs: the role key always (its passive
// grab turns into a grab of the whole keyboard, which is released at once so other keys keep flowing),
// space only while the role key is held. While it runs the role key does not auto-repeat (RoleKeyRepeat).
//
// The connection is read on a thread of its own, the key watch, which also starts, stops and re-enables the
// tap there: the role key's grab freezes the whole keyboard until the press is read, and the GUI thread may be
// busy or stopped for a long time. The keys reach the KeyboardTap reports on the GUI thread, queued, in the
// order they came.
class X11KeyboardTap final : public KeyboardTap
{
    Q_OBJECT

public:
    // The role key is the user default "fnRoleKey", an X keysym name, read at each start; "Menu" when it
    // is absent or names no key of this keyboard. `onDisplayLost` ends the process when the X server goes away
    // under the tap's connection (none: Xlib's own handling does). An empty display name means $DISPLAY.
    explicit X11KeyboardTap(QSettings *userDefaults, DisplayLostHandler onDisplayLost = nullptr,
                            QString displayName = {}, QObject *parent = nullptr);
    ~X11KeyboardTap() override;

    // Access means: an X display can be opened and it offers XInput 2.2.
    [[nodiscard]] bool hasInputAccess() override;
    [[nodiscard]] bool start() override;
    void stop() override;
    void reenable() override;
    [[nodiscard]] bool isActive() const override;
    [[nodiscard]] HotkeyBehaviours behaviours() const override
    {
        return HotkeyBehaviour::HandsFree | HotkeyBehaviour::EscapeCancels | HotkeyBehaviour::OtherKeyCancels;
    }

private:
    struct Impl;
    struct Heard;
    // Runs `job` on the key watch thread and waits for it.
    template<typename Job>
    auto onWatchThread(Job job);
    void deliver(quint64 run, const QList<Heard> &keys);
    void deliver(const Heard &heard);

    QSettings *m_userDefaults;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<Impl> m_impl;
    bool m_active = false;
    // Each start begins a new run: keys still queued from an earlier one are dropped.
    quint64 m_run = 0;
};
