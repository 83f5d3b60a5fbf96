#include "platform/desktop/QProcessLauncher.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

std::optional<QString> startDetachedProgram(const QString &program, const QStringList &arguments,
                                            std::optional<mode_t> umask, const QList<UserVariable> &userVariables)
{
    QProcess process;
    if (!userVariables.isEmpty())
        process.setProcessEnvironment(userProcessEnvironment(userVariables));
    if (umask) {
        // A program that is not there fails here, as a start without the shell would, not in the shell.
        const QString found = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
        const QFileInfo file(found);
        if (found.isEmpty() || !file.isFile() || !file.isExecutable())
            return QStringLiteral("%1 is not an executable program").arg(program);
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(QStringList{QStringLiteral("-c"), QStringLiteral("umask \"$1\" && shift && exec \"$@\""),
                                         QStringLiteral("quorvel-start"),
                                         QStringLiteral("%1").arg(uint(*umask & 0777), 4, 8, QLatin1Char('0')), found}
                             + arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    // A detached server writes for as long as it lives; nobody reads it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return process.errorString();
    return std::nullopt;
}

std::optional<ProcessLauncher::LaunchFailure> QProcessLauncher::startDetached(const QString &program,
                                                                              const QStringList &arguments)
{
    if (const std::optional<QString> error = startDetachedProgram(program, arguments, m_userUmask, m_userVariables))
        return LaunchFailure{*error};
    return std::nullopt;
}
