#include "platform/audio/QtMicrophoneCapture.h"

#include "platform/AudioInputSource.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>

#include <chrono>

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

QString describeFailure(QAudio::Error error)
{
    switch (error) {
    case QAudio::IOError:
        return u"The audio input stopped: the device could not be read"_s;
    case QAudio::FatalError:
        return u"The audio input stopped: the sound server or the device went away"_s;
    default:
        return u"The audio input stopped"_s;
    }
}

// The default input when it was looked up, through Qt Multimedia. The QAudioSource itself is made by
// start(), on the capture's thread, whose events it then runs on.
class DefaultInputSource final : public AudioInputSource
{
public:
    DefaultInputSource(const QAudioDevice &device, const AudioStreamFormat &format)
        : m_device(device)
        , m_format(format)
    {
    }

    [[nodiscard]] AudioStreamFormat format() const override { return m_format; }

    [[nodiscard]] QIODevice *start() override
    {
        // The buffer size stays Qt's own: on PulseAudio, Qt 6.4 asks the server for 50 ms fragments, while
        // an explicit size either delivers in bursts of several hundred milliseconds or, when small, makes
        // the stream fail and Qt's reader abort on it.
        m_source = std::make_unique<QAudioSource>(m_device, toQAudioFormat(m_format));
        connect(m_source.get(), &QAudioSource::stateChanged, this, &AudioInputSource::stateChanged);
        return m_source->start();
    }

    void stop() override
    {
        if (m_source)
            m_source->stop();
    }

    [[nodiscard]] QAudio::Error error() const override { return m_source ? m_source->error() : QAudio::NoError; }

private:
    QAudioDevice m_device;
    AudioStreamFormat m_format;
    std::unique_ptr<QAudioSource> m_source;
};

std::unique_ptr<AudioInputSource> defaultInputSource()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return nullptr;
    const QAudioFormat preferred = device.preferredFormat();
    return std::make_unique<DefaultInputSource>(
        device, AudioStreamFormat{toSampleFormat(preferred.sampleFormat()), preferred.channelCount(), preferred.sampleRate()});
}

} // namespace

// The source and the bytes of the chunk being filled. Everything here runs on the capture thread.
class QtMicrophoneCapture::Reader : public QObject
{
public:
    explicit Reader(QtMicrophoneCapture &capture)
        : m_capture(capture)
    {
    }

    std::optional<QString> open(std::unique_ptr<AudioInputSource> source)
    {
        QIODevice *stream = source->start();
        if (!stream || source->error() != QAudio::NoError)
            return describe(source->error());
        m_source = std::move(source);
        m_stream = stream;
        m_format = m_source->format();
        m_startedAt = std::chrono::steady_clock::now().time_since_epoch();
        connect(m_stream, &QIODevice::readyRead, this, &Reader::readAvailable);
        // Only a stop with an error ends the capture: a source that runs out of data for a while (idle) or
        // is suspended by its backend goes on delivering once it is active again. When the server goes,
        // Qt stops the source and deletes the stream it handed out: both are watched, so that nothing reads
        // a stream that is gone.
        connect(m_source.get(), &AudioInputSource::stateChanged, this, [this](QAudio::State state) {
            if (m_source && state == QAudio::StoppedState && m_source->error() != QAudio::NoError)
                fail(describeFailure(m_source->error()));
        });
        connect(m_stream, &QObject::destroyed, this, [this] { fail(u"The audio input stream was closed"_s); });
        return std::nullopt;
    }

    // Reached from the capture thread's event loop, never from inside one of the source's emissions, so
    // the source can go at once.
    void close(bool deliverRest)
    {
        if (deliverRest) {
            readAvailable();
            const qsizetype remainingFrames = m_pending.size() / m_format.bytesPerFrame();
            if (remainingFrames > 0)
                publishFrames(remainingFrames);
        }
        if (m_stream)
            m_stream->disconnect(this);
        m_stream = nullptr;
        if (m_source) {
            m_source->disconnect(this);
            m_source->stop();
        }
        m_source.reset();
    }

private:
    // Once only: what is left of the stream is not read again, the whole frames already read are
    // delivered, and the owner hears of it. The source itself goes with close().
    void fail(const QString &error)
    {
        if (m_failed)
            return;
        m_failed = true;
        if (m_stream)
            m_stream->disconnect(this);
        m_stream = nullptr;
        const qsizetype remainingFrames = m_pending.size() / m_format.bytesPerFrame();
        if (remainingFrames > 0)
            publishFrames(remainingFrames);
        m_pending.clear();
        m_capture.reportFailure(error);
    }

    void readAvailable()
    {
        if (!m_stream || m_failed)
            return;
        m_pending += m_stream->readAll();
        const qsizetype chunkBytes = qsizetype(kFramesPerChunk) * m_format.bytesPerFrame();
        while (m_pending.size() >= chunkBytes)
            publishFrames(kFramesPerChunk);
    }

    void publishFrames(qsizetype frames)
    {
        const qsizetype bytes = frames * m_format.bytesPerFrame();
        AudioChunk chunk;
        chunk.interleavedPcm = m_pending.left(bytes);
        chunk.format = m_format;
        chunk.capturedAt = m_startedAt
            + std::chrono::nanoseconds(m_framesPublished * 1'000'000'000 / m_format.sampleRateHz);
        m_pending.remove(0, bytes);
        m_framesPublished += frames;
        m_capture.publish(chunk);
    }

    QtMicrophoneCapture &m_capture;
    std::unique_ptr<AudioInputSource> m_source;
    QPointer<QIODevice> m_stream;               // owned by m_source, which may delete it when it fails
    bool m_failed = false;
    AudioStreamFormat m_format;
    QByteArray m_pending;
    std::chrono::nanoseconds m_startedAt{};
    qint64 m_framesPublished = 0;
};

QtMicrophoneCapture::QtMicrophoneCapture(QObject *parent)
    : QtMicrophoneCapture(&defaultInputSource, parent)
{
}

QtMicrophoneCapture::QtMicrophoneCapture(SourceFactory makeSource, QObject *parent)
    : MicrophoneCapture(parent)
    , m_makeSource(std::move(makeSource))
{
}

QtMicrophoneCapture::~QtMicrophoneCapture()
{
    // Closing without delivering: nobody is left to receive a last chunk during destruction.
    if (m_reader)
        close(false);
}

AudioStreamFormat QtMicrophoneCapture::inputFormat() const
{
    const auto source = m_makeSource();
    const AudioStreamFormat format = source ? source->format() : AudioStreamFormat{};
    return format.isValid() ? format : AudioStreamFormat{};
}

std::optional<QString> QtMicrophoneCapture::start()
{
    if (m_reader)
        return u"The audio input is already running"_s;
    std::unique_ptr<AudioInputSource> source = m_makeSource();
    if (!source || !source->format().isValid())
        return u"No audio input device"_s;

    auto thread = std::make_unique<QThread>();
    thread->setObjectName(u"Microphone"_s);
    auto reader = std::make_unique<Reader>(*this);
    reader->moveToThread(thread.get());
    source->moveToThread(thread.get());
    thread->start();
    std::optional<QString> error;
    QMetaObject::invokeMethod(
        reader.get(), [&] { error = reader->open(std::move(source)); }, Qt::BlockingQueuedConnection);
    if (error) {
        thread->quit();
        thread->wait();
        return error;
    }
    m_thread = std::move(thread);
    m_reader = std::move(reader);
    return std::nullopt;
}

void QtMicrophoneCapture::stop()
{
    if (m_reader)
        close(true);
}

// Waits for the capture thread to deliver (or drop) the rest and to close the source, then ends it: once
// this returns, no chunk is under way and none will come.
void QtMicrophoneCapture::close(bool deliverRest)
{
    Reader *reader = m_reader.get();
    QMetaObject::invokeMethod(
        reader, [reader, deliverRest] { reader->close(deliverRest); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_reader.reset();
    m_thread.reset();
}
