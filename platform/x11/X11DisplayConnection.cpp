#include "platform/DisplayConnection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

bool applicationDisplayConnectionBroken()
{
    const auto *application = qGuiApp;
    if (!application || QGuiApplication::platformName() != u"xcb")
        return false;
    const auto *x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection()) != 0;
}
