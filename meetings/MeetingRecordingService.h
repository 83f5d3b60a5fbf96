#pragma once

#include <QObject>
#include <QString>

// Records a meeting from the microphone and the system audio. Stand-in until the meetings subsystem lands:
// not recording, level 0, duration 0.
class MeetingRecordingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording CONSTANT)
    Q_PROPERTY(float audioLevel READ audioLevel CONSTANT)
    Q_PROPERTY(double recordingDuration READ recordingDuration CONSTANT)

public:
    // The finished recording: merged audio file, duration in seconds, meeting id.
    struct RecordingResult {
        QString audioURL;
        double duration = 0.0;
        QString meetingID;
    };

    using QObject::QObject;

    [[nodiscard]] bool isRecording() const { return false; }
    [[nodiscard]] float audioLevel() const { return 0.0f; }
    [[nodiscard]] double recordingDuration() const { return 0.0; }
    [[nodiscard]] int targetSampleRate() const { return 16000; }
};
