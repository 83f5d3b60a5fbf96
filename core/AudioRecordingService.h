#pragma once

#include "core/AppEnvironment.h"
#include "core/SampleRateConverter.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct AudioChunk;
class SystemClock;

// Records the default microphone into "dictation_<seconds>.wav" (16 kHz mono 16-bit) in the private
// temporary folder and publishes the live level. Every recorder has a microphone of its own (the
// dictation recorder and the Workbench's recorder may run at once).
//
// Threads: start, stop and the properties belong to the GUI thread. The chunks are converted and written
// on the microphone's own thread as they come, so a busy GUI thread delays nothing but the level it
// shows; the level goes to the GUI thread as a task. The file is set up before the microphone starts and
// released only after its stop has returned, so the two threads never touch it at once.
class AudioRecordingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)

public:
    using AudioChunkCallback = std::function<void(const QList<float> &samples, int sampleRateHz)>;

    static constexpr int kSampleRateHz = SampleRateConverter::kTargetRateHz;

    explicit AudioRecordingService(const AppEnvironment &env, QObject *parent = nullptr);
    ~AudioRecordingService() override;

    // True when recording has begun; false when already recording or when a step failed (a failed
    // start leaves nothing running and no file behind, only outputURL naming the file it meant).
    [[nodiscard]] bool startRecording();
    // The recording's file, complete on return; nothing when not recording.
    [[nodiscard]] std::optional<QString> stopRecording();

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] float audioLevel() const { return m_audioLevel; }
    // Seconds from the start to the stop of the last recording, by the clock.
    [[nodiscard]] double recordingDuration() const { return m_recordingDuration; }
    [[nodiscard]] std::optional<QString> outputURL() const { return m_outputURL; }

    // Receives every converted chunk as floats in [-1, 1) at kSampleRateHz, on the microphone's thread; an
    // empty callback clears it. A recording keeps the callback it started with.
    void setOnAudioChunk(AudioChunkCallback callback) { m_onAudioChunk = std::move(callback); }

    // Mean absolute value of channel 0, samples scaled to [-1, 1]; 0 for a chunk without frames.
    [[nodiscard]] static float bufferLevel(const AudioChunk &chunk);

    // What recordings cut short by a crash left in `folder` ("dictation_<seconds>[_n].wav"), by name: for
    // the Workbench to take in. The FLAC copies made for an upload, which their recording outlives, are
    // removed, each with a log line. Run once at start-up, before the first recording.
    [[nodiscard]] static QStringList findLeftoverRecordings(const QString &folder);

Q_SIGNALS:
    void isRecordingChanged();
    void audioLevelChanged();
    void recordingDurationChanged();
    void outputURLChanged();
    // The microphone went away while recording: the recording has ended and its file is gone. On the GUI
    // thread; the text says what failed.
    void recordingFailed(const QString &error);

private:
    struct Writing;

    void handleChunk(Writing &writing, const AudioChunk &chunk);
    void showLevel(float level, quint64 recording);
    [[nodiscard]] QString nextRecordingPath() const;
    void abandonStart();
    void endAfterMicrophoneFailure(quint64 recording, const QString &error);
    void setIsRecording(bool recording);
    void setAudioLevel(float level);

    std::unique_ptr<SystemClock> m_ownClock;   // only when the environment brings none
    Clock *m_clock = nullptr;
    QString m_tempFolder;
    std::unique_ptr<MicrophoneCapture> m_microphone;

    std::unique_ptr<Writing> m_writing;   // while recording
    quint64 m_recordingNumber = 0;         // tells a level of an earlier recording from the current one's
    QMetaObject::Connection m_tap;
    QMetaObject::Connection m_failureTap;
    std::optional<std::chrono::nanoseconds> m_recordingStart;

    bool m_isRecording = false;
    float m_audioLevel = 0.0f;
    double m_recordingDuration = 0.0;
    std::optional<QString> m_outputURL;
    AudioChunkCallback m_onAudioChunk;
};
