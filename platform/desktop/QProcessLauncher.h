#pragma once

#include "platform/ProcessLauncher.h"
#include "platform/ToolkitCaches.h"

#include <sys/types.h>
#include <utility>

// Starts programs through QProcess as detached processes whose standard streams go to the null device.
class QProcessLauncher final : public ProcessLauncher
{
public:
    // `userUmask`: the umask the programs start with, the user's own where Quorvel's is narrower (see
    // keepNewFilesPrivate); none keeps the process's. `userVariables`: what of the environment they get back
    // as the user set it, where Quorvel changed it for itself (ToolkitCaches).
    explicit QProcessLauncher(std::optional<mode_t> userUmask = std::nullopt, QList<UserVariable> userVariables = {})
        : m_userUmask(userUmask)
        , m_userVariables(std::move(userVariables))
    {
    }

    [[nodiscard]] std::optional<LaunchFailure> startDetached(const QString &program,
                                                             const QStringList &arguments) override;

private:
    std::optional<mode_t> m_userUmask;
    QList<UserVariable> m_userVariables;
};

// Starts `program` with exactly `arguments` as a detached process, its standard streams on the null device,
// under `umask` when one is given: what it makes, it makes as the user's other programs do. Qt 6.4's
// detached start runs no code of ours in the child, so the umask is set by /bin/sh, which then replaces
// itself with the program; the arguments reach it as they are, never read by the shell. Why it could not
// be started, when it could not. It gets the process's environment, with `userVariables` as the user had them.
[[nodiscard]] std::optional<QString> startDetachedProgram(const QString &program, const QStringList &arguments,
                                                          std::optional<mode_t> umask,
                                                          const QList<UserVariable> &userVariables = {});
