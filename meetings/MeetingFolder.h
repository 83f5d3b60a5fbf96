#pragma once

#include <QDateTime>
#include <QString>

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

// A stopped meeting whose two WAV files are complete: merges them into "recording.m4a", deletes them and
// writes "metadata.json". A merge that fails for another reason keeps the microphone's WAV as the
// recording; one that fails for lack of space keeps both WAVs and writes no metadata, so that a later
// start can finish the meeting once there is room.
struct Finishing {
    QString folder;
    QString meetingID;
    QDateTime startedAt;
    double duration = 0.0;
    AudioMerger *merger = nullptr;

    // No value when "recording.m4a" holds the meeting; otherwise what failed (both WAVs are then kept).
    [[nodiscard]] std::optional<QString> run() const;
};

// Writes "metadata.json" in one step (a full disk leaves the old file or none, never a cut one). The
// error's description on failure.
[[nodiscard]] std::optional<QString> writeMetadata(const QString &folder, const QString &meetingID,
                                                   const QDateTime &startedAt, double duration);

// Sets the sizes in a 16 kHz mono 16-bit WAV header from the file's length, whole samples only (a WAV left
// by a process that never finished it says 0). The sample bytes; no value when the file is not such a WAV
// or cannot be written.
[[nodiscard]] std::optional<qint64> repairWavHeader(const QString &path);

// Owner only: 0700 for a folder, 0600 for a file.
bool makePrivate(const QString &path);

} // namespace MeetingFolder
