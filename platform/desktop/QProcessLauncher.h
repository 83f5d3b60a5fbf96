#pragma once

#include "platform/ProcessLauncher.h"

// Starts programs through QProcess as detached processes whose standard streams go to the null device.
class QProcessLauncher final : public ProcessLauncher
{
public:
    [[nodiscard]] std::optional<LaunchFailure> startDetached(const QString &program,
                                                             const QStringList &arguments) override;
};
