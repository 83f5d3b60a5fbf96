#pragma once

#include "core/AppEnvironment.h"
#include "platform/OwnFolder.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AudioChunk;
class Clock;
class MicrophoneCapture;
class SystemClock;

// Why a meeting recording could not start (or merge). The first three are the recorder's own; the others
// carry the platform's description of what failed.
struct MeetingRecordingError {
    enum class Kind {
        Invalid,
        noDisplay,        // no system-audio monitor source (the Recordings tab shows its permission notice)
        audioFormatError, // no usable microphone format or converter
        mergeError,
        fileError,        // the meeting folder or a WAV file could not be created
        microphoneError,  // the microphone did not start
        systemAudioError, // the system-audio capture did not start
    };
    Kind kind = Kind::Invalid;
    QString message; // the platform's text for the last three

    [[nodiscard]] QString description() const;
    friend bool operator==(const MeetingRecordingError &, const MeetingRecordingError &) = default;
};

// Records one meeting at a time from the microphone and from what the desktop plays, each written as it
// arrives to its own 16 kHz mono 16-bit WAV ("mic.wav", "system.wav") in the meeting's folder under
// meetingsDirectory(). Stop mixes both into "recording.m4a", deletes the WAVs and writes "metadata.json".
// The folder (0700, its files 0600) is locked while the meeting records. Appends that keep failing for a
// second (a full disk) end the recording with a fileError instead of a result.
//
// Threads: start, stop and the properties belong to the GUI thread; the microphone's audio and the system
// audio are each converted and written on their capture's own thread. Each file has its own lock, held
// for every append and while the file is finished, so no append is under way when a file is closed. The
// blocking steps (starting and stopping the system capture, the merge) run on the background pool.
class MeetingRecordingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)

public:
    static constexpr int targetSampleRate = 16000;

    // A finished recording: the merged audio file, the duration in seconds, the meeting id.
    struct RecordingResult {
        QString audioURL; // where the audio is when the recording ends, for the user
        double duration = 0.0;
        QString meetingID;
        // Why the meeting ended by itself (a capture failed); empty when it was stopped.
        QString stopCause;
        // The meeting's folder as its start (or the recovery) checked it, held open: the steps after the
        // stop (the transcription's and the upload's reads, "transcript.txt") reach the user's own folder
        // through it, whatever its path names by then. Every result of the recorder and the recovery holds
        // one.
        std::shared_ptr<const OwnFolder> folder;

        // "recording.m4a" through the folder's descriptor, for the reads after the stop; empty without a
        // folder.
        [[nodiscard]] QString audioThroughFolder() const;
        friend bool operator==(const RecordingResult &, const RecordingResult &) = default;
    };

    explicit MeetingRecordingService(const AppEnvironment &env, QObject *parent = nullptr);
    ~MeetingRecordingService() override;

    // Starts recording into the folder named `meetingID`. Does nothing while recording or while another
    // start is under way. A failed start stops what it had started, removes the files it had created and
    // leaves the recorder ready for the next start.
    [[nodiscard]] QCoro::Task<std::optional<MeetingRecordingError>> start(QString meetingID);
    // Stops, merges and describes the meeting; no result when it was not recording. Of two stops at once
    // only the first gets the result.
    [[nodiscard]] QCoro::Task<std::optional<RecordingResult>> stop();

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] float audioLevel() const { return m_audioLevel; }
    [[nodiscard]] double recordingDuration() const { return m_recordingDuration; }
    // The current or last meeting's id.
    [[nodiscard]] const QString &meetingID() const { return m_meetingID; }

    // "<XDG data folder>/Quorvel/Meetings".
    [[nodiscard]] static QString meetingsDirectory();
    // One float sample as a 16-bit one: times 32767, truncated toward zero, held to the 16-bit range; NaN
    // becomes silence.
    [[nodiscard]] static qint16 floatToInt16(float sample);
    // A system-audio packet as 16-bit samples: 32-bit float through floatToInt16, 16-bit as it is; no
    // samples for any other sample format.
    [[nodiscard]] static std::optional<std::vector<qint16>> systemSamples(const AudioChunk &chunk);

Q_SIGNALS:
    void isRecordingChanged();
    void audioLevelChanged();
    void recordingDurationChanged();
    // A capture (the system audio's or the microphone's) failed and the recorder finished the meeting by
    // itself with what it had; its owner's own stop then gets no result.
    void stoppedOnItsOwn(const MeetingRecordingService::RecordingResult &result);
    // A stop, the owner's or its own, whose audio could not be written or finished: no result comes, and
    // what was written stays in the meeting's WAV files for the recovery at the next start.
    void recordingFailed(const MeetingRecordingError &error);

private:
    struct Meeting;
    struct LockedWav;

    void handleMicChunk(Meeting &meeting, const AudioChunk &chunk);
    void abandon(Meeting &meeting);
    QCoro::Task<> stopAfterCaptureFailure(QString meetingID, QString line, QString cause);
    void setIsRecording(bool recording);
    void setAudioLevel(float level);
    void setRecordingDuration(double seconds);

    // The environment's clock (not owned), or one of its own; shared with the files, whose appends on the
    // capture threads may outlast the recorder for a moment.
    std::shared_ptr<Clock> m_sharedClock;
    Clock *m_clock = nullptr;
    std::function<std::unique_ptr<SystemAudioCapture>()> m_makeSystemAudioCapture;
    AudioMerger *m_merger = nullptr;
    std::unique_ptr<MicrophoneCapture> m_microphone;

    std::unique_ptr<Meeting> m_meeting; // while recording
    bool m_starting = false;
    QString m_meetingID;
    bool m_isRecording = false;
    float m_audioLevel = 0.0f;
    double m_recordingDuration = 0.0;
};

Q_DECLARE_METATYPE(MeetingRecordingService::RecordingResult)
Q_DECLARE_METATYPE(MeetingRecordingError)
