#pragma once

#include "meetings/MeetingRecordingService.h"

#include <QDateTime>
#include <QList>
#include <QString>

class AudioMerger;

// Finds the meetings that a process left unfinished (killed, crashed, quit while recording, or stopped on
// a full disk) and finishes each as a stop would: the WAV headers are set from the files' lengths, the two
// tracks merged and "metadata.json" written. A folder locked by a recording is left alone; one with no
// audio at all is left as it is and said so, never deleted.
namespace MeetingRecovery {

struct RecoveredMeeting {
    MeetingRecordingService::RecordingResult result;
    QDateTime startedAt;
};

// Blocks on the disk and the merge: call it off the GUI thread. The recovered meetings oldest first.
[[nodiscard]] QList<RecoveredMeeting> recoverAll(const QString &meetingsDirectory, AudioMerger *merger);

} // namespace MeetingRecovery
