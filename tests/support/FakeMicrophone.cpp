#include "FakeMicrophone.h"

#include <QMetaMethod>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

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
    publish(makeChunk(m_format, interleaved));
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
