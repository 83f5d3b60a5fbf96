#pragma once

#include "platform/KeyboardTap.h"

#include <QByteArray>
#include <QString>

class QLocalSocket;

// The role key in sway, where no client hears another's keys: the user binds the key in sway's
// configuration to commands that do nothing but are reported, in order, to IPC subscribers of "binding"
// events (README, "Wayland"):
//
//     bindsym --no-repeat Menu nop quorvel-role-press
//     bindsym --release Menu nop quorvel-role-release
//     bindsym --no-repeat Menu+space nop quorvel-space-press
//
// The key then never reaches applications. Only these commands are heard: other keys while the role key
// is held, and Escape, are not.
class SwayKeyboardTap final : public KeyboardTap
{
    Q_OBJECT

public:
    // An empty socket path means $SWAYSOCK.
    explicit SwayKeyboardTap(QString socketPath = {}, QObject *parent = nullptr);
    ~SwayKeyboardTap() override;

    // Access means: sway's IPC socket answers.
    [[nodiscard]] bool hasInputAccess() override;
    [[nodiscard]] bool start() override;
    void stop() override;
    void reenable() override;
    [[nodiscard]] bool isActive() const override;
    // Space comes from the "Menu+space" binding; nothing else is bound.
    [[nodiscard]] HotkeyBehaviours behaviours() const override { return HotkeyBehaviour::HandsFree; }

private:
    void readEvents();
    void handleBinding(const QString &command);
    void warnWhenUnbound();

    QString m_socketPath;
    QLocalSocket *m_socket = nullptr;
    QByteArray m_buffer;
    bool m_subscribed = false;
};
