#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/Workspace.h"
#include "platform/desktop/DesktopEntry.h"

#include <QString>

// The frontmost application in sway: the focused window of sway's tree (IPC "get_tree"), its app id and
// process for a native Wayland window, its WM_CLASS for an XWayland one. Identifier and name follow the
// same rules as on X11 (X11Workspace), with the app id standing for the announced desktop-file id and for
// the window class alike.
class SwayWorkspace final : public Workspace
{
public:
    // An empty socket path means $SWAYSOCK.
    explicit SwayWorkspace(QString socketPath = {});

    [[nodiscard]] std::optional<FrontmostApplication> frontmostApplication() override;
    // The paste shortcut of the focused window, by the same table as on X11; Ctrl+V when none is focused.
    [[nodiscard]] PasteShortcut pasteShortcutOfFocusedWindow();

private:
    struct FocusedWindow;
    [[nodiscard]] std::optional<FocusedWindow> focusedWindow();
    [[nodiscard]] WindowApplication applicationOf(const FocusedWindow &window);

    QString m_socketPath;
    DesktopEntryCatalog m_desktopEntries;
};
