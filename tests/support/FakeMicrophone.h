#pragma once

#include "platform/MicrophoneCapture.h"

#include <QList>

#include <optional>
#include <vector>

// A microphone driven by the test: it reports the format it was given, starts or fails as told, and
// delivers the chunks the test hands it (on the test's thread, as the real one delivers on the GUI
// thread).
class FakeMicrophone final : public MicrophoneCapture
{
    Q_OBJECT

public:
    explicit FakeMicrophone(AudioStreamFormat format = {SampleFormat::S16, 1, 16000}, QObject *parent = nullptr);

    void setInputFormat(const AudioStreamFormat &format) { m_format = format; }
    // The next start() fails with this description.
    void failNextStart(const QString &error) { m_startError = error; }
    // A chunk that stop() delivers before it returns, as a device hands over its last frames.
    void setTailForStop(const AudioChunk &chunk) { m_tail = chunk; }

    [[nodiscard]] AudioStreamFormat inputFormat() const override { return m_format; }
    [[nodiscard]] std::optional<QString> start() override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return m_running; }

    // Emits the chunk to whoever listens, running or not (a late chunk is the receiver's problem).
    void deliver(const AudioChunk &chunk) { publish(chunk); }
    // Emits `frames` frames of the given interleaved samples (in [-1, 1]) in the input format.
    void deliverSamples(const std::vector<float> &interleaved);

    [[nodiscard]] int startCount() const { return m_startCount; }
    [[nodiscard]] int stopCount() const { return m_stopCount; }
    // How many receivers are connected to chunkCaptured (installed taps).
    [[nodiscard]] int tapCount() const;

    // Encodes interleaved samples in [-1, 1] as the given format stores them.
    [[nodiscard]] static AudioChunk makeChunk(const AudioStreamFormat &format, const std::vector<float> &interleaved);

private:
    AudioStreamFormat m_format;
    std::optional<QString> m_startError;
    std::optional<AudioChunk> m_tail;
    bool m_running = false;
    int m_startCount = 0;
    int m_stopCount = 0;
};
