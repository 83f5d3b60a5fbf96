#include "FakeMicrophone.h"

#include <QMetaMethod>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

FakeMicrophone::FakeMicrophone(AudioStreamFormat format, QObject *parent)
    : MicrophoneCapture(parent)
    , m_format(format)
{
}

std::optional<QString> FakeMicrophone::start()
{
    ++m_startCount;
    if (m_startError)
        return std::exchange(m_startError, std::nullopt);
    m_running = true;
    return std::nullopt;
}

void FakeMicrophone::stop()
{
    ++m_stopCount;
    if (!m_running)
        return;
    if (m_tail)
        publish(*std::exchange(m_tail, std::nullopt));
    m_running = false;
}

void FakeMicrophone::deliverSamples(const std::vector<float> &interleaved)
{
    publish(FakeMicrophone::makeChunk(m_format, interleaved));
}

int FakeMicrophone::tapCount() const
{
    return receivers(QMetaMethod::fromSignal(&MicrophoneCapture::chunkCaptured).methodSignature().prepend("2"));
}

AudioChunk FakeMicrophone::makeChunk(const AudioStreamFormat &format, const std::vector<float> &interleaved)
{
    AudioChunk chunk;
    chunk.format = format;
    for (const float sample : interleaved) {
        const double clamped = std::clamp(double(sample), -1.0, 1.0);
        char bytes[4];
        switch (format.sampleFormat) {
        case SampleFormat::U8:
            chunk.interleavedPcm.append(char(std::uint8_t(std::clamp(std::lround(clamped * 128.0) + 128, 0L, 255L))));
            break;
        case SampleFormat::S16:
            qToLittleEndian(qint16(std::clamp(std::lround(clamped * 32768.0), -32768L, 32767L)), bytes);
            chunk.interleavedPcm.append(bytes, 2);
            break;
        case SampleFormat::S32:
            qToLittleEndian(qint32(std::clamp(std::llround(clamped * 2147483648.0), -2147483648LL, 2147483647LL)), bytes);
            chunk.interleavedPcm.append(bytes, 4);
            break;
        case SampleFormat::F32:
            qToLittleEndian(sample, bytes);
            chunk.interleavedPcm.append(bytes, 4);
            break;
        case SampleFormat::Invalid:
            break;
        }
    }
    return chunk;
}

PacedMicrophone::PacedMicrophone(AudioStreamFormat format, QObject *parent)
    : MicrophoneCapture(parent)
    , m_format(format)
{
}

PacedMicrophone::~PacedMicrophone()
{
    stop();
}

std::optional<QString> PacedMicrophone::start()
{
    if (m_thread.joinable())
        return QStringLiteral("already running");
    m_stopping = false;
    m_framesDone = 0;
    m_chunkFrames.clear();
    m_overrunFrames = 0;
    m_startedAt = std::chrono::steady_clock::now();
    m_thread = std::thread([this] { run(); });
    return std::nullopt;
}

void PacedMicrophone::stop()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard guard(m_lock);
        m_stopping = true;
        m_stoppedAt = std::chrono::steady_clock::now();
    }
    m_wake.notify_one();
    m_thread.join();
}

qint64 PacedMicrophone::framesDueAt(std::chrono::steady_clock::time_point when) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(when - m_startedAt);
    return qint64(elapsed.count() * m_format.sampleRateHz / 1'000'000'000);
}

void PacedMicrophone::run()
{
    const qint64 capacity = qint64(m_format.sampleRateHz) * kDeviceBufferMs / 1000;
    std::unique_lock lock(m_lock);
    for (;;) {
        const auto nextChunkDue = m_startedAt
            + std::chrono::nanoseconds((m_framesDone + kFramesPerChunk) * 1'000'000'000 / m_format.sampleRateHz);
        m_wake.wait_until(lock, nextChunkDue, [this] { return m_stopping; });
        const bool stopping = m_stopping;
        const qint64 due = framesDueAt(stopping ? m_stoppedAt : std::chrono::steady_clock::now());
        lock.unlock();
        if (due - m_framesDone > capacity) {   // the device's buffer ran over: the oldest frames are gone
            m_overrunFrames += due - m_framesDone - capacity;
            m_framesDone = due - capacity;
        }
        while (due - m_framesDone >= kFramesPerChunk)
            emitFrames(kFramesPerChunk);
        if (stopping) {
            if (due > m_framesDone)
                emitFrames(due - m_framesDone);
            return;
        }
        lock.lock();
    }
}

void PacedMicrophone::emitFrames(qint64 frames)
{
    std::vector<float> interleaved;
    interleaved.reserve(std::size_t(frames * m_format.channelCount));
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(m_framesDone + i) / m_format.sampleRateHz;
        const auto sample = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * t));
        interleaved.insert(interleaved.end(), std::size_t(m_format.channelCount), sample);
    }
    m_framesDone += frames;
    m_chunkFrames.push_back(frames);
    publish(FakeMicrophone::makeChunk(m_format, interleaved));
}
