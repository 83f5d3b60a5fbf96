#pragma once

#include "platform/KeyboardTap.h"

#include <QString>

class QSettings;

// The role key in KDE Plasma's Wayland session: a global shortcut registered with kglobalaccel (which runs
// inside KWin) over the session bus, whose component reports the key's press and its release. The key is the
// user default "fnRoleKey" (Menu when absent), as on X11; a key another application holds already is not
// given to us, and the log says so. Only the role key is heard: space, other keys and Escape are not.
class KGlobalAccelKeyboardTap final : public KeyboardTap
{
    Q_OBJECT

public:
    explicit KGlobalAccelKeyboardTap(QSettings *userDefaults, QObject *parent = nullptr);
    ~KGlobalAccelKeyboardTap() override;

    // Access means: kglobalaccel answers on the session bus.
    [[nodiscard]] bool hasInputAccess() override;
    [[nodiscard]] bool start() override;
    void stop() override;
    void reenable() override;
    [[nodiscard]] bool isActive() const override { return m_active; }
    [[nodiscard]] HotkeyBehaviours behaviours() const override { return {}; }

private Q_SLOTS:
    void handlePressed(const QString &component, const QString &action, qlonglong timestamp);
    void handleReleased(const QString &component, const QString &action, qlonglong timestamp);

private:
    QSettings *m_userDefaults;
    QString m_componentPath;
    bool m_active = false;
};
