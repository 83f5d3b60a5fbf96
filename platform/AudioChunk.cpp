#include "platform/AudioChunk.h"

#include <cmath>
#include <cstdint>
#include <cstring>

int bytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8:
        return 1;
    case SampleFormat::S16:
        return 2;
    case SampleFormat::S32:
    case SampleFormat::F32:
        return 4;
    case SampleFormat::Invalid:
        break;
    }
    return 0;
}

qsizetype AudioChunk::frameCount() const
{
    const int frameBytes = format.bytesPerFrame();
    return frameBytes > 0 ? interleavedPcm.size() / frameBytes : 0;
}

float AudioChunk::sampleAt(qsizetype frame, int channel) const
{
    const char *at = interleavedPcm.constData() + frame * format.bytesPerFrame()
        + qsizetype(channel) * bytesPerSample(format.sampleFormat);
    switch (format.sampleFormat) {
    case SampleFormat::U8:
        return (float(std::uint8_t(*at)) - 128.0f) / 128.0f;
    case SampleFormat::S16: {
        std::int16_t value;
        std::memcpy(&value, at, sizeof value);
        return float(value) / 32768.0f;
    }
    case SampleFormat::S32: {
        std::int32_t value;
        std::memcpy(&value, at, sizeof value);
        return float(double(value) / 2147483648.0);
    }
    case SampleFormat::F32: {
        float value;
        std::memcpy(&value, at, sizeof value);
        return std::isfinite(value) ? value : 0.0f;   // a broken driver's NaN must not poison the level
    }
    case SampleFormat::Invalid:
        break;
    }
    return 0.0f;
}
