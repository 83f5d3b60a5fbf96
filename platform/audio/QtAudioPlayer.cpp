#include "platform/audio/QtAudioPlayer.h"

#include "platform/audio/WavFormat.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

namespace {

std::optional<QAudioFormat::SampleFormat> toQtSampleFormat(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8:
        return QAudioFormat::UInt8;
    case SampleFormat::S16:
        return QAudioFormat::Int16;
    case SampleFormat::S32:
        return QAudioFormat::Int32;
    case SampleFormat::F32:
        return QAudioFormat::Float;
    case SampleFormat::Invalid:
        break;
    }
    return std::nullopt;
}

class SinkSound final : public PlayingSound
{
public:
    SinkSound(const QAudioDevice &device, const QAudioFormat &format, QByteArray samples)
        : m_samples(std::move(samples))
        , m_sink(device, format)
    {
        m_buffer.setData(m_samples);
        m_buffer.open(QIODevice::ReadOnly);
    }

    ~SinkSound() override { m_sink.stop(); }

    [[nodiscard]] bool start()
    {
        m_sink.start(&m_buffer);
        return m_sink.error() == QAudio::NoError && m_sink.state() != QAudio::StoppedState;
    }

    [[nodiscard]] bool isPlaying() const override { return m_sink.state() == QAudio::ActiveState; }

private:
    QByteArray m_samples;
    QBuffer m_buffer;        // declared before the sink, so the sink stops reading before it goes
    QAudioSink m_sink;
};

} // namespace

std::unique_ptr<PlayingSound> QtAudioPlayer::playWav(const QByteArray &wav)
{
    const std::optional<PcmWav> parsed = parsePcmWav(wav);
    if (!parsed)
        return nullptr;
    const auto sampleFormat = toQtSampleFormat(parsed->format.sampleFormat);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!sampleFormat || device.isNull())
        return nullptr;

    QAudioFormat format;
    format.setSampleFormat(*sampleFormat);
    format.setChannelCount(parsed->format.channelCount);
    format.setSampleRate(parsed->format.sampleRateHz);
    if (!device.isFormatSupported(format))
        return nullptr;

    auto sound = std::make_unique<SinkSound>(device, format, parsed->samples);
    if (!sound->start())
        return nullptr;
    return sound;
}

void QtAudioPlayer::playAlertSound()
{
    // The bell goes through the window system: without a GUI application there is nothing to ring.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QApplication::beep();
}
