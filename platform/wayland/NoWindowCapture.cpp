#include "platform/wayland/NoWindowCapture.h"

#include "platform/Logging.h"

QUORVEL_LOGGING_CATEGORY(lcNoWindowCapture, "WindowCapture")

NoWindowCapture::NoWindowCapture()
{
    qCInfo(lcNoWindowCapture, "Window pictures are left out in a Wayland session: the compositor shows no "
                              "other application's window");
}

std::optional<QImage> NoWindowCapture::captureFrontmostWindow(qint64)
{
    return std::nullopt;
}
