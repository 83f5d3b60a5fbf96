#pragma once

#include "platform/DesktopLauncher.h"

#include <optional>
#include <sys/types.h>

// The desktop's own handlers through xdg-open (QDesktopServices where there is none), and the file manager
// through the freedesktop FileManager1 D-Bus interface, which selects the file; without it, the folder is
// opened.
class QtDesktopLauncher final : public DesktopLauncher
{
public:
    // `userUmask`: the umask a program started here (a browser that was not running) starts with, the
    // user's own where Quorvel's is narrower; none keeps the process's.
    explicit QtDesktopLauncher(std::optional<mode_t> userUmask = std::nullopt)
        : m_userUmask(userUmask)
    {
    }

    bool openUrl(const QUrl &url) override;
    bool showFile(const QString &path) override;

private:
    std::optional<mode_t> m_userUmask;
};
