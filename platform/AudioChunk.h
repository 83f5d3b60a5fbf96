#pragma once

#include <QByteArray>

#include <chrono>

// How one PCM sample is stored. Zero means "nobody set this".
enum class SampleFormat { Invalid, U8, S16, S32, F32 };

[[nodiscard]] int bytesPerSample(SampleFormat format);

// The shape of a PCM stream as a device delivers it.
struct AudioStreamFormat {
    // What any real device or sound file stays within; beyond it a format is taken as damaged (a rate of
    // 1 Hz would make the conversion allocate gigabytes).
    static constexpr int kMinSampleRateHz = 1000;
    static constexpr int kMaxSampleRateHz = 768000;
    static constexpr int kMaxChannelCount = 64;

    SampleFormat sampleFormat = SampleFormat::Invalid;
    int channelCount = 0;
    int sampleRateHz = 0;

    [[nodiscard]] bool isValid() const
    {
        return sampleFormat != SampleFormat::Invalid && channelCount > 0 && channelCount <= kMaxChannelCount
            && sampleRateHz >= kMinSampleRateHz && sampleRateHz <= kMaxSampleRateHz;
    }
    [[nodiscard]] int bytesPerFrame() const { return bytesPerSample(sampleFormat) * channelCount; }
    friend bool operator==(const AudioStreamFormat &, const AudioStreamFormat &) = default;
};

// A packet of captured audio that describes itself: the consumer needs nothing else to interpret it.
struct AudioChunk {
    QByteArray interleavedPcm;                   // exactly as the device gave it, frame after frame
    AudioStreamFormat format;
    std::chrono::nanoseconds capturedAt{};       // monotonic time of the first frame

    // Whole frames only: a trailing partial frame is never read.
    [[nodiscard]] qsizetype frameCount() const;
    // One sample scaled to [-1, 1]; `frame` < frameCount() and `channel` < channelCount.
    [[nodiscard]] float sampleAt(qsizetype frame, int channel) const;
};
