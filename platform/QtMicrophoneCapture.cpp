#include "platform/QtMicrophoneCapture.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

using namespace Qt::StringLiterals;

namespace {

SampleFormat toSampleFormat(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return SampleFormat::U8;
    case QAudioFormat::Int16:
        return SampleFormat::S16;
    case QAudioFormat::Int32:
        return SampleFormat::S32;
    case QAudioFormat::Float:
        return SampleFormat::F32;
    default:
        return SampleFormat::Invalid;
    }
}

QAudioFormat toQAudioFormat(const AudioStreamFormat &format)
{
    QAudioFormat result;
    result.setSampleRate(format.sampleRateHz);
    result.setChannelCount(format.channelCount);
    switch (format.sampleFormat) {
    case SampleFormat::U8:
        result.setSampleFormat(QAudioFormat::UInt8);
        break;
    case SampleFormat::S16:
        result.setSampleFormat(QAudioFormat::Int16);
        break;
    case SampleFormat::S32:
        result.setSampleFormat(QAudioFormat::Int32);
        break;
    case SampleFormat::F32:
        result.setSampleFormat(QAudioFormat::Float);
        break;
    case SampleFormat::Invalid:
        break;
    }
    return result;
}

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return u"The audio input device could not be opened"_s;
    case QAudio::IOError:
        return u"The audio input device could not be read"_s;
    case QAudio::FatalError:
        return u"The audio input device is not usable"_s;
    default:
        return u"The audio input device did not start"_s;
    }
}

} // namespace

QtMicrophoneCapture::QtMicrophoneCapture(QObject *parent)
    : MicrophoneCapture(parent)
{
}

QtMicrophoneCapture::~QtMicrophoneCapture()
{
    // Closing without delivering: nobody is left to receive a last chunk during destruction.
    m_stream = nullptr;
    m_source.reset();
}

AudioStreamFormat QtMicrophoneCapture::inputFormat() const
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return {};
    const QAudioFormat preferred = device.preferredFormat();
    const AudioStreamFormat format{toSampleFormat(preferred.sampleFormat()), preferred.channelCount(),
                                   preferred.sampleRate()};
    return format.isValid() ? format : AudioStreamFormat{};
}

std::optional<QString> QtMicrophoneCapture::start()
{
    if (m_source)
        return u"The audio input is already running"_s;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    const AudioStreamFormat format = inputFormat();
    if (device.isNull() || !format.isValid())
        return u"No audio input device"_s;

    // The buffer size stays Qt's own: on PulseAudio, Qt 6.4 asks the server for 50 ms fragments, while
    // an explicit size either delivers in bursts of several hundred milliseconds or, when small, makes
    // the stream fail and Qt's reader abort on it.
    auto source = std::make_unique<QAudioSource>(device, toQAudioFormat(format));
    QIODevice *stream = source->start();
    if (!stream || source->error() != QAudio::NoError)
        return describe(source->error());

    m_source = std::move(source);
    m_stream = stream;
    m_format = format;
    m_pending.clear();
    m_framesPublished = 0;
    m_startedAt = std::chrono::steady_clock::now().time_since_epoch();
    connect(m_stream, &QIODevice::readyRead, this, &QtMicrophoneCapture::readAvailable);
    return std::nullopt;
}

void QtMicrophoneCapture::stop()
{
    if (!m_source)
        return;
    readAvailable();
    const qsizetype remainingFrames = m_pending.size() / m_format.bytesPerFrame();
    if (remainingFrames > 0)
        publishFrames(remainingFrames);
    m_stream = nullptr;
    m_pending.clear();
    // stop() may be reached from a receiver of the chunk that readyRead brought in, while Qt's reader is
    // still inside that emission: the source goes once control is back in the event loop.
    QAudioSource *source = m_source.release();
    source->stop();
    source->deleteLater();
}

void QtMicrophoneCapture::readAvailable()
{
    if (!m_stream)
        return;
    m_pending += m_stream->readAll();
    const qsizetype chunkBytes = qsizetype(kFramesPerChunk) * m_format.bytesPerFrame();
    while (m_stream && m_pending.size() >= chunkBytes)
        publishFrames(kFramesPerChunk);
}

void QtMicrophoneCapture::publishFrames(qsizetype frames)
{
    const qsizetype bytes = frames * m_format.bytesPerFrame();
    AudioChunk chunk;
    chunk.interleavedPcm = m_pending.left(bytes);
    chunk.format = m_format;
    chunk.capturedAt = m_startedAt
        + std::chrono::nanoseconds(m_framesPublished * 1'000'000'000 / m_format.sampleRateHz);
    m_pending.remove(0, bytes);
    m_framesPublished += frames;
    publish(chunk);   // a receiver may stop() us from here: the loop above re-checks m_stream
}
