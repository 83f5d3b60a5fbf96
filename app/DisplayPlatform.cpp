#include "app/DisplayPlatform.h"

#include "platform/Logging.h"

#include <QGuiApplication>

#include <cstdlib>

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
