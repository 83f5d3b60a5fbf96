#include "platform/desktop/QProcessLauncher.h"

#include <QProcess>

std::optional<ProcessLauncher::LaunchFailure> QProcessLauncher::startDetached(const QString &program,
                                                                              const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A detached server writes for as long as it lives; nobody reads it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return LaunchFailure{process.errorString()};
    return std::nullopt;
}
