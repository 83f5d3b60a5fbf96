#pragma once

#include "platform/DesktopLauncher.h"
#include "platform/ToolkitCaches.h"

#include <optional>
#include <sys/types.h>
#include <utility>

// The desktop's own handlers through xdg-open (QDesktopServices where there is none), and the file manager
// through the freedesktop FileManager1 D-Bus interface, which selects the file; without it, the folder is
// opened.
class QtDesktopLauncher final : public DesktopLauncher
{
public:
    // `userUmask`: the umask a program started here (a browser that was not running) starts with, the
    // user's own where Quorvel's is narrower; none keeps the process's. `userVariables`: what of the
    // environment it gets back as the user set it (see QProcessLauncher).
    explicit QtDesktopLauncher(std::optional<mode_t> userUmask = std::nullopt, QList<UserVariable> userVariables = {})
        : m_userUmask(userUmask)
        , m_userVariables(std::move(userVariables))
    {
    }

    bool openUrl(const QUrl &url) override;
    bool showFile(const QString &path) override;

private:
    std::optional<mode_t> m_userUmask;
    QList<UserVariable> m_userVariables;
};
