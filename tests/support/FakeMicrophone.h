#pragma once

#include "platform/MicrophoneCapture.h"

#include <QList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A microphone driven by the test: it reports the format it was given, starts or fails as told, and
// delivers the chunks the test hands it, on the test's thread (standing in for the capture's own).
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
    // The device went away: failed() as a capture reports it (it still counts as running until stop()).
    void failWhileRunning(const QString &error) { reportFailure(error); }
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

// A microphone whose device runs on a thread of its own at the pace of its format's rate, as a sound card
// does, and emits each chunk there once its last frame is due by the steady clock; stop() emits the
// frames due at that moment. It plays a 440 Hz tone at half scale on every channel.
//
// Like a real device it holds only so much: frames that have waited longer than kDeviceBufferMs because
// the receiver held the thread up are lost (an overrun), and counted.
class PacedMicrophone final : public MicrophoneCapture
{
    Q_OBJECT

public:
    static constexpr int kDeviceBufferMs = 300;

    explicit PacedMicrophone(AudioStreamFormat format, QObject *parent = nullptr);
    ~PacedMicrophone() override;

    [[nodiscard]] AudioStreamFormat inputFormat() const override { return m_format; }
    [[nodiscard]] std::optional<QString> start() override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return m_thread.joinable(); }

    // Read once stop() has returned: the frames of each chunk emitted, and the frames lost to overruns.
    [[nodiscard]] const std::vector<qint64> &chunkFrames() const { return m_chunkFrames; }
    [[nodiscard]] qint64 overrunFrames() const { return m_overrunFrames; }

private:
    void run();
    void emitFrames(qint64 frames);
    [[nodiscard]] qint64 framesDueAt(std::chrono::steady_clock::time_point when) const;

    AudioStreamFormat m_format;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;                              // guarded by m_lock
    std::chrono::steady_clock::time_point m_stoppedAt;    // guarded by m_lock
    std::chrono::steady_clock::time_point m_startedAt;
    qint64 m_framesDone = 0;                              // emitted or lost; the device thread's own
    std::vector<qint64> m_chunkFrames;
    qint64 m_overrunFrames = 0;
};
