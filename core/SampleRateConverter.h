#pragma once

#include "platform/AudioChunk.h"

#include <QtGlobal>

#include <vector>

// Turns a captured stream, chunk by chunk, into 16 kHz mono signed 16-bit samples: channels are
// averaged, and the rate is changed by band-limited (windowed-sinc) interpolation that carries its
// history from one chunk to the next, so chunk edges leave no clicks.
//
// Each chunk of n frames gives exactly outputFrameCount(n, rate) samples. Because that count is cut to
// a whole number, the samples of one chunk are spread evenly over that chunk's span of the input: the
// stream never falls behind the input, at the cost of a rate error below 0.03 %.
class SampleRateConverter
{
public:
    static constexpr int kTargetRateHz = 16000;

    // `input` must be valid.
    explicit SampleRateConverter(const AudioStreamFormat &input);

    [[nodiscard]] const AudioStreamFormat &inputFormat() const { return m_input; }

    // 16000 × frames ÷ the input rate, in double precision, cut to a whole number (4096 frames at
    // 48000 Hz give 1365). 0 for a rate of 0.
    [[nodiscard]] static quint32 outputFrameCount(qsizetype inputFrames, int inputRateHz);

    // The next chunk of the stream, which must be in inputFormat().
    [[nodiscard]] std::vector<qint16> convert(const AudioChunk &chunk);

private:
    [[nodiscard]] float kernelAt(double distance) const;

    AudioStreamFormat m_input;
    bool m_passThrough = false;     // already 16 kHz: only the channels and the sample type change
    double m_cutoff = 0;            // of the low-pass, as a fraction of the input's Nyquist frequency
    double m_halfWidth = 0;         // of the kernel, in input frames
    int m_delayFrames = 0;          // how far the output lags the input, so the kernel never runs past it
    std::vector<float> m_kernel;    // one side of the kernel, kKernelSteps values per input frame
    std::vector<float> m_history;   // the last input frames (mixed to mono) before the next chunk
};
