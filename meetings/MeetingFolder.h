#pragma once

#include "platform/BoundedFile.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class AudioMerger;

// One meeting's folder on disk and the steps that finish it, shared by the recorder's stop and by the
// recovery at start-up. Everything here blocks on the disk (the merge for seconds): call it off the GUI
// thread.
namespace MeetingFolder {

inline const QString micFileName = QStringLiteral("mic.wav");
inline const QString systemFileName = QStringLiteral("system.wav");
inline const QString outputFileName = QStringLiteral("recording.m4a");
inline const QString metadataFileName = QStringLiteral("metadata.json");
// Held by the recording process for as long as the meeting records (hidden: it is nobody's audio).
inline const QString lockFileName = QStringLiteral(".recording.lock");

// A meeting's folder as its start (or the recovery) checked it (a folder of ours, see OwnFolder.h), held open
// from then on: every step after the stop reaches that folder through its descriptor, whatever its path
// names by then (moved, or swapped for a link to someone else's folder).
using Handle = std::shared_ptr<const OwnFolder>;

// A stopped meeting whose two WAV files are complete: merges them into "recording.m4a", deletes them and
// writes "metadata.json". A merge that fails for another reason keeps the microphone's WAV as the
// recording; one that fails for lack of space, or is stopped because the application quits, keeps both
// WAVs and writes no metadata, so that a later start can finish the meeting.
struct Finishing {
    Handle folder;
    QString meetingID;
    QDateTime startedAt;
    double duration = 0.0;
    AudioMerger *merger = nullptr;

    // No value when "recording.m4a" holds the meeting; otherwise what failed (both WAVs are then kept).
    [[nodiscard]] std::optional<QString> run() const;
};

// Writes "metadata.json" in one step (a full disk leaves the old file or none, never a cut one). The
// error's description on failure.
[[nodiscard]] std::optional<QString> writeMetadata(const OwnFolder &folder, const QString &meetingID,
                                                   const QDateTime &startedAt, double duration);

// A track found in a meeting's folder, trusted only when it is one of our WAVs: the canonical header of a
// 16 kHz mono 16-bit WAV, a length a WAV header can describe, and not sparse (a file whose disk blocks are
// far fewer than its length was not written by a recording). Its sample bytes, whole samples only, or
// why it is not trusted.
struct TrackLength {
    std::optional<qint64> dataBytes;
    QString refusal;
};
[[nodiscard]] TrackLength measureWav(const OwnFile &file);

// Sets the sizes in the header of `file` (opened for writing) to `dataBytes`: a WAV left by a process that
// never finished it says 0. False when it cannot be written.
bool repairWavHeader(const OwnFile &file, qint64 dataBytes);

// The file `name` in `folder` for its owner only (0600), never through a link. False when it cannot be.
bool makePrivate(const OwnFolder &folder, const QString &name);

} // namespace MeetingFolder
