#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starts helper programs that run on their own: no shell, output discarded, never waited for and never
// stopped by the application.
class ProcessLauncher
{
public:
    struct LaunchFailure {
        QString description; // why the program could not be started (missing file, not executable, ...)
    };

    virtual ~ProcessLauncher() = default;

    // Starts `program` with exactly `arguments` (no shell interpretation). No value when it started.
    [[nodiscard]] virtual std::optional<LaunchFailure> startDetached(const QString &program,
                                                                     const QStringList &arguments) = 0;
};
