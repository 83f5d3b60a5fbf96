// A process of the recovery tests' own, which they start under the application's name (a copy called
// "quorvel") for a meeting's lock file to name, or to hold a meeting folder's lock:
//   "idle": lives, with a second thread; says "pid <pid> thread <thread id>".
//   "hold <folder>": holds the folder's lock as a recording takes it; says "held <pid>".
//   "qlockfile <folder>": holds it through QLockFile, as an older Quorvel's recording did; says "held <pid>".
// It says "failed <why>" when it cannot, and ends when its standard input closes.
#include "meetings/MeetingFolder.h"
#include "meetings/RecordingLock.h"

#include <QDir>
#include <QLockFile>
#include <QString>

#include <cstdio>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void waitForInputToClose()
{
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString pid = QString::number(::getpid());
    if (mode == QStringLiteral("idle")) {
        std::promise<pid_t> threadId;
        std::promise<void> end;
        std::thread second([&threadId, done = end.get_future()] {
            threadId.set_value(::gettid());
            done.wait();
        });
        say(QStringLiteral("pid %1 thread %2").arg(pid).arg(threadId.get_future().get()));
        waitForInputToClose();
        end.set_value();
        second.join();
        return 0;
    }
    if (mode == QStringLiteral("hold")) {
        const OwnFolder meeting = openOwnFolder(folder);
        RecordingLock lock = RecordingLock::tryTake(meeting);
        say(lock.isHeld() ? QStringLiteral("held ") + pid : QStringLiteral("failed ") + lock.refusal());
        waitForInputToClose();
        return 0;
    }
    if (mode == QStringLiteral("qlockfile")) {
        QLockFile lock(QDir(folder).filePath(MeetingFolder::lockFileName));
        lock.setStaleLockTime(0);
        say(lock.tryLock(0) ? QStringLiteral("held ") + pid : QStringLiteral("failed QLockFile error %1").arg(lock.error()));
        waitForInputToClose();
        return 0;
    }
    say(QStringLiteral("failed unknown mode ") + mode);
    return 2;
}
