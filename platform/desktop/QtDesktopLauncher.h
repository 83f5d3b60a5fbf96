#pragma once

#include "platform/DesktopLauncher.h"

// The desktop's own handlers through QDesktopServices (xdg-open), and the file manager through the
// freedesktop FileManager1 D-Bus interface, which selects the file; without it, the folder is opened.
class QtDesktopLauncher final : public DesktopLauncher
{
public:
    bool openUrl(const QUrl &url) override;
    bool showFile(const QString &path) override;
};
