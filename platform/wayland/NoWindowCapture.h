#pragma once

#include "platform/WindowCapture.h"

// Window pictures where the desktop gives none: a Wayland compositor shows no other client's window to
// us. The context then goes without its picture.
class NoWindowCapture final : public WindowCapture
{
public:
    NoWindowCapture();

    [[nodiscard]] std::optional<QImage> captureFrontmostWindow(qint64 processId) override;
};
