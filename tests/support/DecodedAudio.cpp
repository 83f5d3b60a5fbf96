#include "DecodedAudio.h"

#include <QFile>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

std::optional<DecodedAudio> decodeAudio(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    const std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closing(&format, avformat_close_input);
    if (avformat_find_stream_info(format, nullptr) < 0)
        return std::nullopt;
    const AVCodec *codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0)
        return std::nullopt;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    const std::unique_ptr<AVCodecContext *, void (*)(AVCodecContext **)> freeing(&context, avcodec_free_context);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    if (avcodec_open2(context, codec, nullptr) < 0)
        return std::nullopt;
    DecodedAudio audio;
    audio.rate = context->sample_rate;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            audio.sampleCount += frame->nb_samples;
            for (int i = 0; i < frame->nb_samples; ++i) {
                if (context->sample_fmt == AV_SAMPLE_FMT_FLTP || context->sample_fmt == AV_SAMPLE_FMT_FLT)
                    audio.samples.push_back(reinterpret_cast<const float *>(frame->data[0])[i]);
                else if (context->sample_fmt == AV_SAMPLE_FMT_S16)
                    audio.samples.push_back(reinterpret_cast<const qint16 *>(frame->data[0])[i] / 32768.0f);
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0)
            drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return audio;
}
