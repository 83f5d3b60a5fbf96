#pragma once

#include "core/Enums.h"

#include <QIcon>
#include <QObject>
#include <QRect>

#include <memory>

class AppState;
class QMenu;
class QSystemTrayIcon;

// The tray item: its icon follows AppState's status; a click opens the tray window, its context menu offers
// "Open Quorvel", "STT Workbench" and "Quit Quorvel". Without a tray host
// (some desktops, a bare X server) it is not seen and the main window offers the same window; a host that
// starts later docks it.
class StatusTrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit StatusTrayIcon(AppState *appState, QObject *parent = nullptr);
    ~StatusTrayIcon() override;

    // Whether the icon is in a tray host now.
    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] QRect geometry() const;
    [[nodiscard]] QString currentIconName() const { return m_iconName; }
    [[nodiscard]] QMenu *contextMenu() const { return m_menu.get(); }

    // The freedesktop icon name that stands for a status, and the bundled picture used when the icon
    // theme has none.
    struct StatusIcon {
        QString themeName;
        QString bundledResource;
    };
    [[nodiscard]] static StatusIcon iconFor(AppStatus status);

Q_SIGNALS:
    void activated();
    void openMainWindowRequested();
    void openWorkbenchRequested();
    void quitRequested();

private:
    void update();

    AppState *m_appState;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QString m_iconName;
};
