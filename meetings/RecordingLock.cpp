#include "meetings/RecordingLock.h"

#include "meetings/MeetingFolder.h"
#include "platform/BoundedFile.h"

#include <QByteArray>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Enough for QLockFile's five lines; the id is the first.
constexpr qsizetype kMostHolderBytes = 4096;

// This process as QLockFile writes its holder, so that an older Quorvel's recovery finds it alive: the
// application is the file name of the running executable, as Qt reads it back from /proc.
QByteArray holderRecord()
{
    QByteArray executable(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), size_t(executable.size()));
    executable.truncate(length > 0 ? length : 0);
    const QByteArray deleted = " (deleted)";
    if (executable.endsWith(deleted))
        executable.chop(deleted.size());
    return QByteArray::number(qint64(::getpid())) + '\n' + executable.mid(executable.lastIndexOf('/') + 1) + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
           + QSysInfo::bootUniqueId() + '\n';
}

// Overwritten from its start and then cut to length, so that a reader never finds it empty, nor with the id
// of a holder before; when the write fails the file is emptied, naming nobody rather than someone gone.
void writeHolder(int file)
{
    const QByteArray record = holderRecord();
    if (::pwrite(file, record.constData(), size_t(record.size()), 0) != record.size()
        || ::ftruncate(file, off_t(record.size())) != 0)
        (void)::ftruncate(file, 0);
}

std::optional<qint64> readHolder(int file)
{
    QByteArray bytes(kMostHolderBytes, '\0');
    const ssize_t got = ::pread(file, bytes.data(), size_t(bytes.size()), 0);
    if (got <= 0)
        return std::nullopt;
    bytes.truncate(got);
    bool ok = false;
    const qint64 pid = bytes.left(bytes.indexOf('\n')).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

} // namespace

RecordingLock RecordingLock::tryTake(const OwnFolder &folder)
{
    RecordingLock lock;
    const bool existed = entryExists(folder, MeetingFolder::lockFileName);
    OwnFile file = openOwnFile(folder, MeetingFolder::lockFileName, OwnFileAccess::create);
    if (!file.isOpen()) {
        lock.m_state = State::failed;
        lock.m_error = MeetingFolder::lockFileName + u": "_s + file.error;
        return lock;
    }
    int result;
    do {
        result = ::flock(file.descriptor.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            lock.m_state = State::heldElsewhere;
            lock.m_holderPid = readHolder(file.descriptor.get());
        } else {
            lock.m_state = State::failed;
            lock.m_error = QString::fromLocal8Bit(std::strerror(error));
        }
        return lock;
    }
    writeHolder(file.descriptor.get());
    lock.m_file = std::move(file.descriptor);
    lock.m_state = State::held;
    lock.m_madeFile = !existed;
    return lock;
}

RecordingLock &RecordingLock::operator=(RecordingLock &&other) noexcept
{
    if (this == &other)
        return *this;
    m_file = std::move(other.m_file);
    m_state = std::exchange(other.m_state, State::Invalid);
    m_holderPid = std::exchange(other.m_holderPid, std::nullopt);
    m_error = std::exchange(other.m_error, QString());
    m_madeFile = std::exchange(other.m_madeFile, false);
    return *this;
}

QString RecordingLock::refusal() const
{
    switch (m_state) {
    case State::held:
        return {};
    case State::heldElsewhere:
        return m_holderPid ? u"process %1 records it"_s.arg(*m_holderPid) : u"another process records it"_s;
    case State::failed:
        return u"its lock cannot be taken: "_s + m_error;
    case State::Invalid:
        break;
    }
    return u"its lock was not taken"_s;
}

void RecordingLock::release()
{
    // Closing the only open of the file drops its flock.
    m_file.reset();
    m_state = State::Invalid;
    m_holderPid.reset();
    m_error.clear();
    m_madeFile = false;
}

void RecordingLock::releaseAsFound(const OwnFolder &folder)
{
    if (isHeld() && m_madeFile)
        (void)removeInside(folder, MeetingFolder::lockFileName);
    release();
}

void RecordingLock::releaseFinished(const OwnFolder &folder)
{
    if (isHeld())
        (void)removeInside(folder, MeetingFolder::lockFileName);
    release();
}
