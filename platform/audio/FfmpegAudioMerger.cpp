#include "platform/audio/FfmpegAudioMerger.h"

#include "platform/BoundedFile.h"
#include "platform/audio/WavFormat.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

using namespace Qt::StringLiterals;

namespace {

constexpr int kSampleRateHz = 16000;

QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct CodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
// The output context with its file: the file is closed and the context freed on every path.
struct OutputDeleter {
    void operator()(AVFormatContext *context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct InputCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

// A 16 kHz mono 16-bit WAV as we write it (the canonical 44-byte header), read block by block.
class WavTrack
{
public:
    std::optional<QString> open(const QString &path)
    {
        // Found on the disk (the recovery merges what an earlier run left): never a FIFO, a link or another
        // user's file.
        OwnFile found = openOwnFile(path, OwnFileAccess::read);
        if (!found.isOpen())
            return u"Cannot read "_s + path + u": "_s + found.error;
        if (!m_file.open(found.descriptor.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return u"Cannot read "_s + path + u": "_s + m_file.errorString();
        const QByteArray header = m_file.read(kPcmWavHeaderBytes);
        const std::optional<PcmWav> wav = parsePcmWav(header);
        if (!wav || header.mid(36, 4) != "data" || wav->format != AudioStreamFormat{SampleFormat::S16, 1, kSampleRateHz})
            return path + u" is not a 16 kHz mono 16-bit WAV"_s;
        return std::nullopt;
    }

    // Up to `count` samples into `samples`; how many were read (0 at the end).
    qsizetype read(qint16 *samples, qsizetype count)
    {
        const qint64 bytes = m_file.read(reinterpret_cast<char *>(samples), count * 2);
        return bytes > 0 ? qsizetype(bytes / 2) : 0;
    }

private:
    QFile m_file;
};

class Encoder
{
public:
    std::optional<QString> open(const QString &outputPath)
    {
        const QByteArray path = QFile::encodeName(outputPath);
        AVFormatContext *raw = nullptr;
        int result = avformat_alloc_output_context2(&raw, nullptr, "ipod", path.constData());
        if (result < 0 || !raw)
            return u"Could not create the M4A container: "_s + averror(result);
        m_output.reset(raw);

        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            return u"No AAC encoder"_s;
        m_stream = avformat_new_stream(m_output.get(), nullptr);
        m_codec.reset(avcodec_alloc_context3(codec));
        if (!m_stream || !m_codec)
            return u"Out of memory"_s;
        m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_codec->sample_rate = kSampleRateHz;
        av_channel_layout_default(&m_codec->ch_layout, 1);
        m_codec->bit_rate = FfmpegAudioMerger::kBitRate;
        m_codec->time_base = AVRational{1, kSampleRateHz};
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((result = avcodec_open2(m_codec.get(), codec, nullptr)) < 0)
            return u"Could not open the AAC encoder: "_s + averror(result);
        if ((result = avcodec_parameters_from_context(m_stream->codecpar, m_codec.get())) < 0)
            return averror(result);
        m_stream->time_base = m_codec->time_base;
        if ((result = avio_open(&m_output->pb, path.constData(), AVIO_FLAG_WRITE)) < 0)
            return u"Cannot write "_s + outputPath + u": "_s + averror(result);
        if ((result = avformat_write_header(m_output.get(), nullptr)) < 0)
            return u"Could not write the M4A header: "_s + averror(result);

        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_frame || !m_packet)
            return u"Out of memory"_s;
        return std::nullopt;
    }

    [[nodiscard]] int frameSize() const { return m_codec->frame_size; }

    // One block of samples scaled to [-1, 1]; the last block may be shorter than frameSize().
    std::optional<QString> encode(const float *samples, int count)
    {
        m_frame->nb_samples = count;
        m_frame->format = m_codec->sample_fmt;
        m_frame->sample_rate = kSampleRateHz;
        int result = av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
        if (result >= 0)
            result = av_frame_get_buffer(m_frame.get(), 0);
        if (result < 0)
            return averror(result);
        std::copy_n(samples, count, reinterpret_cast<float *>(m_frame->data[0]));
        m_frame->pts = m_samplesSent;
        m_samplesSent += count;
        result = avcodec_send_frame(m_codec.get(), m_frame.get());
        av_frame_unref(m_frame.get());
        if (result < 0)
            return u"AAC encoding failed: "_s + averror(result);
        return writePackets();
    }

    std::optional<QString> finish()
    {
        const int result = avcodec_send_frame(m_codec.get(), nullptr);
        if (result < 0)
            return u"AAC encoding failed: "_s + averror(result);
        if (std::optional<QString> error = writePackets())
            return error;
        if (const int written = av_write_trailer(m_output.get()); written < 0)
            return u"Could not finish the M4A file: "_s + averror(written);
        if (const int closed = avio_closep(&m_output->pb); closed < 0)
            return u"Could not close the M4A file: "_s + averror(closed);
        return std::nullopt;
    }

private:
    std::optional<QString> writePackets()
    {
        for (;;) {
            int result = avcodec_receive_packet(m_codec.get(), m_packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return std::nullopt;
            if (result < 0)
                return u"AAC encoding failed: "_s + averror(result);
            av_packet_rescale_ts(m_packet.get(), m_codec->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            result = av_interleaved_write_frame(m_output.get(), m_packet.get());
            if (result < 0)
                return u"Could not write the M4A file: "_s + averror(result);
        }
    }

    std::unique_ptr<AVFormatContext, OutputDeleter> m_output;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_codec;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    AVStream *m_stream = nullptr;
    qint64 m_samplesSent = 0;
};

} // namespace

std::optional<QString> FfmpegAudioMerger::merge(const QString &micPath, const QString &systemPath,
                                                const QString &outputPath)
{
    WavTrack mic;
    WavTrack system;
    if (std::optional<QString> error = mic.open(micPath))
        return error;
    if (std::optional<QString> error = system.open(systemPath))
        return error;
    Encoder encoder;
    if (std::optional<QString> error = encoder.open(outputPath))
        return error;

    // Both tracks from time zero, summed at full volume and held to the sample range, for as long as the
    // longer one lasts.
    const qsizetype block = encoder.frameSize() > 0 ? encoder.frameSize() : 1024;
    std::vector<qint16> micSamples(std::size_t(block), 0);
    std::vector<qint16> systemSamples(std::size_t(block), 0);
    std::vector<float> mixed(std::size_t(block), 0.0f);
    for (;;) {
        if (isStopped())
            return stoppedError;
        std::fill(micSamples.begin(), micSamples.end(), 0);
        std::fill(systemSamples.begin(), systemSamples.end(), 0);
        const qsizetype fromMic = mic.read(micSamples.data(), block);
        const qsizetype fromSystem = system.read(systemSamples.data(), block);
        const qsizetype count = std::max(fromMic, fromSystem);
        if (count == 0)
            break;
        for (qsizetype i = 0; i < count; ++i) {
            const int sum = std::clamp(int(micSamples[std::size_t(i)]) + int(systemSamples[std::size_t(i)]), -32768, 32767);
            mixed[std::size_t(i)] = float(sum) / 32768.0f;
        }
        if (std::optional<QString> error = encoder.encode(mixed.data(), int(count)))
            return error;
    }
    return encoder.finish();
}

std::optional<double> FfmpegAudioMerger::durationOf(const QString &path)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    const std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0 || raw->duration == AV_NOPTS_VALUE || raw->duration <= 0)
        return std::nullopt;
    return double(raw->duration) / AV_TIME_BASE;
}
