#pragma once

#include "platform/MicrophoneCapture.h"

#include <QByteArray>

#include <chrono>
#include <memory>

class QAudioSource;
class QIODevice;

// Captures the default input through Qt Multimedia (PulseAudio on Linux) in the device's preferred
// format, regrouping whatever the server hands over into chunks of kFramesPerChunk frames.
class QtMicrophoneCapture final : public MicrophoneCapture
{
    Q_OBJECT

public:
    explicit QtMicrophoneCapture(QObject *parent = nullptr);
    ~QtMicrophoneCapture() override;

    [[nodiscard]] AudioStreamFormat inputFormat() const override;
    [[nodiscard]] std::optional<QString> start() override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return m_source != nullptr; }

private:
    void readAvailable();
    void publishFrames(qsizetype frames);

    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_stream = nullptr;              // owned by m_source
    AudioStreamFormat m_format;
    QByteArray m_pending;                       // bytes of the chunk being filled
    std::chrono::nanoseconds m_startedAt{};
    qint64 m_framesPublished = 0;
};
