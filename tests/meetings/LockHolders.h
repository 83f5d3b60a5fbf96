#pragma once

// Processes of the meeting tests' own that a meeting's lock names or that hold it (MeetingLockHolder.cpp),
// and the lock file QLockFile leaves.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace {

// The lock file QLockFile writes for the process `pid`, as Qt reads its holder back: alive when the process
// lives and runs the executable named here on this machine since this boot.
QByteArray qLockFileRecord(qint64 pid)
{
    const QString executable = QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid));
    return QByteArray::number(pid) + '\n' + QFileInfo(executable).fileName().toUtf8() + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId()
           + '\n';
}

// The test's helper (MeetingLockHolder.cpp) copied as "quorvel" into `folder` and started there: a process of
// the test's own under the application's name, ended with the test by its pid.
class NamedQuorvel
{
public:
    NamedQuorvel(const QString &folder, const QStringList &arguments)
    {
        const QString program = QDir(folder).filePath(u"quorvel"_s);
        if (!QFileInfo::exists(program))
            QFile::copy(qEnvironmentVariable("QUORVEL_LOCK_HOLDER"), program);
        m_process.start(program, arguments);
    }
    ~NamedQuorvel()
    {
        m_process.closeWriteChannel(); // it ends when its input closes
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    NamedQuorvel(const NamedQuorvel &) = delete;
    NamedQuorvel &operator=(const NamedQuorvel &) = delete;

    // What it says once it is ready: empty when it did not say it within a minute, however loaded the machine.
    QString line()
    {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(60000)) {
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

} // namespace
