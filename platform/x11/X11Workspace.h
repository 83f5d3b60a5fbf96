#pragma once

#include "platform/Workspace.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/x11/SharedXcbSession.h"

#include <memory>

// The frontmost application of an X11 desktop: the owner of the window the window manager calls active
// (_NET_ACTIVE_WINDOW), or of the window holding the input focus where no window manager says so.
//
// Identifier: the desktop-file id the window announces (_GTK_APPLICATION_ID, then
// _KDE_NET_WM_DESKTOP_FILE) where an entry is installed under it, else the class half of its WM_CLASS,
// exactly as set. Name: the Name of the window's desktop entry (localised where the entry has it; see
// DesktopEntryCatalog for how it is found), else the window class, else the process name.
class X11Workspace final : public Workspace
{
public:
    // On the session's shared connection; without one, on a connection of its own to $DISPLAY. Nothing
    // connects until the first question.
    explicit X11Workspace(std::shared_ptr<SharedXcbSession> display = std::make_shared<SharedXcbSession>());
    ~X11Workspace() override;

    [[nodiscard]] std::optional<FrontmostApplication> frontmostApplication() override;

private:
    std::shared_ptr<SharedXcbSession> m_display;
    DesktopEntryCatalog m_desktopEntries;
};
