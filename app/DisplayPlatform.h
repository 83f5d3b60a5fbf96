#pragma once

#include <QByteArray>

#include <functional>

struct xcb_connection_t;

// What main() settles about the display before the application object exists. Quorvel's windows run on X11,
// in a Wayland session through XWayland: on Qt's own Wayland platform (picked by Qt wherever qt6-wayland is
// installed) the compositor gives the overlay the keyboard focus, so the paste would land in it, and no
// window may place itself.

// Reads one environment variable; empty when unset.
using EnvironmentLookup = std::function<QByteArray(const char *name)>;
[[nodiscard]] QByteArray processEnvironment(const char *name);

// The line to print instead of starting when there is no X display to run on; null when there is one, or
// when the user chose another Qt platform (tests run on "offscreen").
[[nodiscard]] const char *missingDisplayMessage(const EnvironmentLookup &environment = processEnvironment);

// Whether to ask Qt for its xcb platform: in a Wayland session that has XWayland, unless the user chose a
// platform with QT_QPA_PLATFORM. Asked for on the command line ("-platform xcb"), not in the environment, so
// the applications Quorvel opens pick their own.
[[nodiscard]] bool asksForXcb(const EnvironmentLookup &environment = processEnvironment);

// Whether Qt will open the X display named by DISPLAY: on its xcb platform, Qt's own choice or the one asked
// for (QT_QPA_PLATFORM, or asksForXcb).
[[nodiscard]] bool opensXDisplay(const EnvironmentLookup &environment = processEnvironment);

// A connection to the X display as Qt's xcb platform will make one, before Qt does: a display that refuses
// the connection (no cookie in the file XAUTHORITY names, or a wrong one) makes Qt abort with a core dump. It
// stays open until Qt has its own: an X server whose last client leaves resets, and refuses connections while
// it does, so a probe closed first could make Qt's own connection fail on a server nobody else uses yet.
class DisplayProbe
{
public:
    explicit DisplayProbe(const EnvironmentLookup &environment = processEnvironment);
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe &) = delete;
    DisplayProbe &operator=(const DisplayProbe &) = delete;

    // The line to print instead of starting, after the one xcb prints with the server's own reason; empty when
    // the display accepts, or when Qt will not open one.
    [[nodiscard]] const QByteArray &message() const { return m_message; }

private:
    xcb_connection_t *m_connection = nullptr;
    QByteArray m_message;
};

// That line for `display` (DISPLAY), `xauthority` (XAUTHORITY, empty when unset) and xcb's error
// (xcb_connection_has_error).
[[nodiscard]] QByteArray unreachableDisplayMessage(const QByteArray &display, const QByteArray &xauthority, int xcbError);

// Says in the log which Qt platform the windows run on, and what the user's choice of Qt's Wayland platform
// costs. Once the application object exists.
void logDisplayPlatform();
