#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

// Another local user of the machine ("nobody", uid 65534), for tests of what such a user can do to us:
// programs run as that user through setpriv. Only root can switch users; tests skip, saying why, elsewhere.
struct OtherUser {
    static constexpr unsigned kUid = 65534;

    // Empty when programs can run as the other user; else why not.
    [[nodiscard]] static QString unavailable()
    {
        if (::geteuid() != 0)
            return QStringLiteral("running a program as another user needs root (setpriv)");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return QStringLiteral("setpriv is not installed");
        return {};
    }

    // The command line that runs `program` with `arguments` as the other user.
    [[nodiscard]] static QStringList command(const QString &program, const QStringList &arguments)
    {
        return QStringList{QStringLiteral("--reuid=%1").arg(kUid), QStringLiteral("--regid=%1").arg(kUid),
                           QStringLiteral("--clear-groups"), QStringLiteral("--"), program}
               + arguments;
    }

    // Starts `program` as the other user (setpriv replaces itself with it, so the process is the program).
    static void start(QProcess &process, const QString &program, const QStringList &arguments)
    {
        process.start(QStringLiteral("setpriv"), command(program, arguments));
    }

    // Runs `program` to its end as the other user; true when it exited with 0.
    [[nodiscard]] static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        start(process, program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }
};
