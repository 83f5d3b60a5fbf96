#pragma once

#include "platform/ProcessLauncher.h"

#include <sys/types.h>

// Starts programs through QProcess as detached processes whose standard streams go to the null device.
class QProcessLauncher final : public ProcessLauncher
{
public:
    // `userUmask`: the umask the programs start with, the user's own where Quorvel's is narrower (see
    // keepNewFilesPrivate); none keeps the process's.
    explicit QProcessLauncher(std::optional<mode_t> userUmask = std::nullopt)
        : m_userUmask(userUmask)
    {
    }

    [[nodiscard]] std::optional<LaunchFailure> startDetached(const QString &program,
                                                             const QStringList &arguments) override;

private:
    std::optional<mode_t> m_userUmask;
};

// Starts `program` with exactly `arguments` as a detached process, its standard streams on the null device,
// under `umask` when one is given: what it makes, it makes as the user's other programs do. Qt 6.4's
// detached start runs no code of ours in the child, so the umask is set by /bin/sh, which then replaces
// itself with the program; the arguments reach it as they are, never read by the shell. Why it could not
// be started, when it could not.
[[nodiscard]] std::optional<QString> startDetachedProgram(const QString &program, const QStringList &arguments,
                                                          std::optional<mode_t> umask);
