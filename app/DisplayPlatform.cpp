#include "app/DisplayPlatform.h"

#include "platform/Logging.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

QUORVEL_LOGGING_CATEGORY(lcDisplay, "Display")

QByteArray processEnvironment(const char *name)
{
    return QByteArray(std::getenv(name));
}

const char *missingDisplayMessage(const EnvironmentLookup &environment)
{
    // Without an X display Qt's platform plugin aborts with a core-dump message; say plainly what is
    // missing instead.
    const QByteArray platform = environment("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "xcb")
        return nullptr;
    if (!environment("DISPLAY").isEmpty())
        return nullptr;
    if (!environment("WAYLAND_DISPLAY").isEmpty())
        return "quorvel: needs an X11 display, and this Wayland session has none: start XWayland or log in to an "
               "X11 session\n";
    return "quorvel: needs an X11 session, and DISPLAY is not set\n";
}

bool asksForXcb(const EnvironmentLookup &environment)
{
    return environment("QT_QPA_PLATFORM").isEmpty() && !environment("WAYLAND_DISPLAY").isEmpty()
        && !environment("DISPLAY").isEmpty();
}

bool opensXDisplay(const EnvironmentLookup &environment)
{
    const QByteArray platform = environment("QT_QPA_PLATFORM");
    return (platform.isEmpty() || platform == "xcb") && !environment("DISPLAY").isEmpty();
}

DisplayProbe::DisplayProbe(const EnvironmentLookup &environment)
{
    if (!opensXDisplay(environment))
        return;
    const QByteArray display = environment("DISPLAY");
    m_connection = xcb_connect(display.constData(), nullptr);
    if (const int error = xcb_connection_has_error(m_connection))
        m_message = unreachableDisplayMessage(display, environment("XAUTHORITY"), error);
}

DisplayProbe::~DisplayProbe()
{
    // xcb hands out a connection object in an error state too, and it is freed the same way.
    if (m_connection)
        xcb_disconnect(m_connection);
}

QByteArray unreachableDisplayMessage(const QByteArray &display, const QByteArray &xauthority, int xcbError)
{
    if (xcbError == XCB_CONN_CLOSED_PARSE_ERR)
        return "quorvel: DISPLAY \"" + display + "\" does not name an X display\n";
    // A refusal and a display with no server behind it are the same error to xcb; a refusal's reason (as
    // "Authorization required") is on the line xcb printed above this one.
    const QByteArray cookie = xauthority.isEmpty()
        ? QByteArray("XAUTHORITY is not set, so its cookie was looked for in ~/.Xauthority only")
        : "check that XAUTHORITY (" + xauthority + ") names the file that holds its cookie";
    return "quorvel: cannot connect to the X display " + display + " (DISPLAY): it refused the connection or is "
           "not running; " + cookie + "\n";
}

void logDisplayPlatform()
{
    const QString platform = QGuiApplication::platformName();
    qCInfo(lcDisplay, "Windows on Qt's %s platform", qUtf8Printable(platform));
    if (platform.startsWith(u"wayland"))
        qCWarning(lcDisplay, "On Qt's Wayland platform (QT_QPA_PLATFORM) the compositor may give the recording "
                             "overlay the keyboard focus, and the paste then lands in the overlay: unset "
                             "QT_QPA_PLATFORM to run Quorvel's windows through XWayland");
#ifndef QUORVEL_WITH_WAYLAND
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qCWarning(lcDisplay, "Built without the Wayland session's parts: the role key, the paste and the "
                             "clipboard reach only what XWayland serves");
#endif
}
