#pragma once

#include "platform/MicrophoneCapture.h"

#include <functional>
#include <memory>

class AudioInputSource;
class QThread;

// Captures the default input through Qt Multimedia (PulseAudio on Linux) in the device's preferred
// format, regrouping whatever the server hands over into chunks of kFramesPerChunk frames. The source
// lives on a thread of its own ("Microphone"), started with each recording and ended by its stop: that
// thread reads the device and emits the chunks.
class QtMicrophoneCapture final : public MicrophoneCapture
{
    Q_OBJECT

public:
    // Makes a source for the input as it is now (called for each inputFormat() and start(), on the
    // calling thread); null when there is no input.
    using SourceFactory = std::function<std::unique_ptr<AudioInputSource>()>;

    // On the default input.
    explicit QtMicrophoneCapture(QObject *parent = nullptr);
    explicit QtMicrophoneCapture(SourceFactory makeSource, QObject *parent = nullptr);
    ~QtMicrophoneCapture() override;

    [[nodiscard]] AudioStreamFormat inputFormat() const override;
    [[nodiscard]] std::optional<QString> start() override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return m_reader != nullptr; }

private:
    class Reader;

    void close(bool deliverRest);

    SourceFactory m_makeSource;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<Reader> m_reader;   // lives on m_thread while running
};
