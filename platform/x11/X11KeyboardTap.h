#pragma once

#include "platform/DisplayConnection.h"
#include "platform/KeyboardTap.h"

#include <QString>

#include <memory>

class QSettings;

// The keyboard tap on X11, on a connection of its own. It hears every key through XInput2 raw events on
// the root window and holds keys back from applications with grabs: the role key always (its passive
// grab turns into a grab of the whole keyboard, which is released at once so other keys keep flowing),
// space only while the role key is held. While it runs the role key does not auto-repeat (RoleKeyRepeat).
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
    std::unique_ptr<Impl> m_impl;
};
