#pragma once

#include "platform/FileDescriptor.h"
#include "platform/OwnFolder.h"

#include <QString>

#include <optional>
#include <utility>

// The lock a meeting's folder carries while something works on it: the recording for as long as it records
// and merges, the start-up recovery while it finishes what a recording left. It is a flock() on
// ".recording.lock" in the folder, which the kernel holds for the open file and drops when the holder dies:
// no process id is trusted to say whether the holder lives (ids come round, to another Quorvel or one of its
// threads). Two opens conflict even within one process, so the recording and the recovery of one process
// exclude each other too. An older Quorvel's QLockFile takes the same flock on the same file, so its
// recording reads as held as well.
//
// The holder writes its process id into the file in QLockFile's layout (pid, application, host, machine
// and boot ids, one a line), for the line that says who holds a folder, and so that an older Quorvel's
// recovery reads the folder as held. The file stays while the meeting may still need work: one who opened
// it before its removal could lock the removed file while a later one locks a new file of the same name,
// and both would work on the meeting. Only a holder that made it (and leaves the folder as it was), or
// one whose meeting is finished (a second holder then finds nothing to do), removes it.
class RecordingLock
{
public:
    enum class State {
        Invalid,       // never tried, or released
        held,          // ours until released or destroyed
        heldElsewhere, // another open of the file holds it (another process, or this one)
        failed,        // could not be tried: the file could not be opened, or the kernel refused the lock
    };

    RecordingLock() = default;
    RecordingLock(RecordingLock &&other) noexcept { *this = std::move(other); }
    RecordingLock &operator=(RecordingLock &&other) noexcept;
    RecordingLock(const RecordingLock &) = delete;
    RecordingLock &operator=(const RecordingLock &) = delete;

    // One try, without waiting, on the lock file in `folder` (made 0600 when missing, never through a link).
    [[nodiscard]] static RecordingLock tryTake(const OwnFolder &folder);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool isHeld() const { return m_state == State::held; }
    // The process id the holder wrote, when it is held elsewhere and the holder wrote one.
    [[nodiscard]] std::optional<qint64> holderPid() const { return m_holderPid; }
    // Why it is not ours, for a line in the log: "process 1234 records it", "another process records it"
    // (its holder wrote no id), or "its lock cannot be taken: <why>". Empty when held.
    [[nodiscard]] QString refusal() const;

    // Drops the lock and closes the file.
    void release();
    // Drops the lock, and removes the file first when this take made it, so that `folder` (the one it was
    // taken in) is left as it was found: for a folder given up on (a start that failed, a meeting recovery
    // leaves alone). Removed while held, nobody else holds that file meanwhile.
    void releaseAsFound(const OwnFolder &folder);
    // Removes the file and drops the lock, once the meeting in `folder` is finished ("metadata.json"
    // written): its folder holds only the meeting, as before it was locked.
    void releaseFinished(const OwnFolder &folder);

private:
    FileDescriptor m_file;
    State m_state = State::Invalid;
    std::optional<qint64> m_holderPid;
    QString m_error;
    bool m_madeFile = false;
};
