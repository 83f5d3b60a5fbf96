#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The application that owns the active window: the one a dictation's text will land in.
struct FrontmostApplication {
    // Process of the active window; absent when the window does not say which process drew it.
    std::optional<qint64> processId;
    // Name shown to the user; absent when nothing names the application.
    std::optional<QString> localizedName;
    // Stable identifier of the application (on Linux its desktop-entry id, else its window class).
    std::optional<QString> bundleIdentifier;
    // The desktop's handle of the active window (an X window id on X11); 0 when unknown.
    quint64 activeWindow = 0;
    // The active window is an X11 client's (in a Wayland session: one served through XWayland).
    bool x11Window = false;
};

// The desktop's idea of which application is in front.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // None when there is no desktop session or no window is active. Never blocks for long: it asks the
    // display server only.
    [[nodiscard]] virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
};
