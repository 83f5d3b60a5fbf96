#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/Workspace.h"
#include "platform/desktop/DesktopEntry.h"

#include <QObject>
#include <QString>
#include <QTemporaryFile>

// The frontmost application in KDE Plasma's Wayland session, which tells no client about another's
// windows: a KWin script of ours, loaded over the session bus, reports the active window (its class, app id
// and process) to this object over the bus at start and at every change. Identifier and name follow the
// same rules as in sway (SwayWorkspace).
class KWinWorkspace final : public QObject, public Workspace
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorvel.ActiveWindow")

public:
    explicit KWinWorkspace(QObject *parent = nullptr);
    ~KWinWorkspace() override;

    // Whether KWin runs our script.
    [[nodiscard]] bool isWatching() const { return m_watching; }

    [[nodiscard]] std::optional<FrontmostApplication> frontmostApplication() override;
    // The paste shortcut of the active window, by the same table as on X11; Ctrl+V when none is known.
    [[nodiscard]] PasteShortcut pasteShortcutOfActiveWindow();

public Q_SLOTS:
    // Called by the script over the bus: the window KWin just activated (empty names and 0 when none), and
    // whether it is an X11 window (it has an X window id).
    Q_SCRIPTABLE void update(const QString &resourceClass, const QString &resourceName,
                             const QString &desktopFileName, int processId, bool x11Window);

private:
    [[nodiscard]] WindowApplication application();

    QTemporaryFile m_script;
    bool m_watching = false;
    QString m_class;
    QString m_instance;
    QString m_desktopFileName;
    qint64 m_processId = 0;
    bool m_x11Window = false;
    DesktopEntryCatalog m_desktopEntries;
};
