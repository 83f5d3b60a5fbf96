#pragma once

#include "core/AppEnvironment.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Records the default microphone into "dictation_<seconds>.wav" (16 kHz mono 16-bit) in the private
// temporary folder and publishes the live level.
class AudioRecordingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)

public:
    using AudioChunkCallback = std::function<void(const QList<float> &samples, int sampleRateHz)>;

    explicit AudioRecordingService(const AppEnvironment &env, QObject *parent = nullptr);
    ~AudioRecordingService() override;

    [[nodiscard]] bool startRecording();
    [[nodiscard]] std::optional<QString> stopRecording();

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] float audioLevel() const { return m_audioLevel; }
    [[nodiscard]] double recordingDuration() const { return m_recordingDuration; }
    [[nodiscard]] std::optional<QString> outputURL() const { return m_outputURL; }

    void setOnAudioChunk(AudioChunkCallback callback) { m_onAudioChunk = std::move(callback); }

Q_SIGNALS:
    void isRecordingChanged();
    void audioLevelChanged();
    void recordingDurationChanged();

private:
    const AppEnvironment &m_env;
    bool m_isRecording = false;
    float m_audioLevel = 0.0f;
    double m_recordingDuration = 0.0;
    std::optional<QString> m_outputURL;
    AudioChunkCallback m_onAudioChunk;
};
