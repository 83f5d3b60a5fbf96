// CPU time per minute of meeting: converting the microphone (48 kHz stereo float, 4096-frame buffers, as
// a typical input delivers), taking over the system audio (16 kHz mono 16-bit packets), merging a long
// meeting into AAC, and, on a desktop session, the whole recorder capturing from the sound server.
#include "core/SampleRateConverter.h"
#include "core/WavFileWriter.h"
#include "meetings/MeetingRecordingService.h"
#include "platform/audio/QtMicrophoneCapture.h"
#include "platform/audio/FfmpegAudioMerger.h"
#include "platform/audio/PulseSystemAudioCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>

using namespace Qt::StringLiterals;

namespace {

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Seconds of CPU per minute of the microphone path: conversion to 16 kHz mono and the level.
double microphoneConversion()
{
    const AudioStreamFormat format{SampleFormat::F32, 2, 48000};
    SampleRateConverter converter(format);
    QByteArray pcm(4096 * 2 * 4, Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(pcm.data());
    for (int i = 0; i < 4096 * 2; ++i)
        samples[i] = float(0.2 * std::sin(i * 0.01));
    const AudioChunk chunk{pcm, format, {}};
    const int chunksPerMinute = 60 * 48000 / 4096;
    const double start = threadCpuSeconds();
    double level = 0;
    for (int i = 0; i < chunksPerMinute; ++i) {
        const std::vector<qint16> converted = converter.convert(chunk);
        for (const qint16 sample : converted)
            level += std::abs(double(sample));
    }
    std::fprintf(stderr, "%s", level < 0 ? "!" : "");
    return threadCpuSeconds() - start;
}

// Seconds of CPU per minute of the system path: packets to samples and the WAV append.
double systemTakeOver(const QString &folder)
{
    WavFileWriter writer(QDir(folder).filePath(u"system-bench.wav"_s), 16000);
    if (writer.create())
        return -1;
    const AudioChunk packet{QByteArray(3200, '\x11'), {SampleFormat::S16, 1, 16000}, {}};
    const double start = threadCpuSeconds();
    for (int i = 0; i < 600; ++i) {
        if (const auto samples = MeetingRecordingService::systemSamples(packet))
            writer.append(*samples);
    }
    writer.finish();
    return threadCpuSeconds() - start;
}

QString writeTrack(const QString &path, int minutes, double frequency)
{
    WavFileWriter writer(path, 16000);
    if (writer.create())
        return {};
    std::vector<qint16> second(16000);
    for (int s = 0; s < minutes * 60; ++s) {
        for (int i = 0; i < 16000; ++i)
            second[std::size_t(i)] = qint16(8000 * std::sin(2 * std::numbers::pi * frequency * (s * 16000 + i) / 16000.0));
        writer.append(second);
    }
    writer.finish();
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mergeMinutes = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    QTemporaryDir work;

    std::printf("microphone conversion (48 kHz stereo float -> 16 kHz mono): %.3f s CPU per minute\n",
                microphoneConversion());
    std::printf("system audio take-over and WAV append: %.4f s CPU per minute\n", systemTakeOver(work.path()));

    const QString mic = writeTrack(work.filePath(u"mic.wav"_s), mergeMinutes, 220.0);
    const QString system = writeTrack(work.filePath(u"system.wav"_s), mergeMinutes, 440.0);
    FfmpegAudioMerger merger;
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = processCpuSeconds();
    const auto error = merger.merge(mic, system, work.filePath(u"recording.m4a"_s));
    const double cpu = processCpuSeconds() - cpuBefore;
    if (error) {
        std::printf("merge failed: %s\n", qPrintable(*error));
        return 1;
    }
    std::printf("merge of a %d min meeting: %.2f s wall, %.2f s CPU = %.3f s CPU per minute, %lld KB output\n",
                mergeMinutes, wall.elapsed() / 1000.0, cpu, cpu / mergeMinutes,
                QFileInfo(work.filePath(u"recording.m4a"_s)).size() / 1024);

    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return 0;
    // The whole recorder on the sound server for 20 s, merge left out.
    qputenv("XDG_DATA_HOME", work.filePath(u"data"_s).toUtf8());
    AppEnvironment env;
    env.makeMicrophone = [] { return std::make_unique<QtMicrophoneCapture>(); };
    env.makeSystemAudioCapture = [] { return std::make_unique<PulseSystemAudioCapture>(); };
    MeetingRecordingService recorder(env);
    const double captureStart = processCpuSeconds();
    if (QCoro::waitFor(recorder.start(u"BENCH"_s))) {
        std::printf("capture: the recorder did not start\n");
        return 1;
    }
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const double captureCpu = processCpuSeconds() - captureStart;
    std::printf("capture, conversion and writing of both tracks (whole process, 20 s): %.3f s CPU per minute\n",
                captureCpu * 3.0);
    QCoro::waitFor(recorder.stop());
    return 0;
}
