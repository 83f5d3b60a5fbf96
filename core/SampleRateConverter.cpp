#include "core/SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPassBand = 0.9;      // the low-pass keeps 90 % of the lower Nyquist frequency
constexpr double kZeroCrossings = 16;  // of the sinc, on each side
constexpr int kKernelSteps = 128;      // table resolution per input frame

qint16 toInt16(double value)
{
    return qint16(std::clamp(std::lrint(value * 32768.0), -32768L, 32767L));
}

} // namespace

SampleRateConverter::SampleRateConverter(const AudioStreamFormat &input)
    : m_input(input)
    , m_passThrough(input.sampleRateHz == kTargetRateHz)
{
    Q_ASSERT(input.isValid());
    if (m_passThrough)
        return;
    m_cutoff = kPassBand * std::min(1.0, double(kTargetRateHz) / input.sampleRateHz);
    m_halfWidth = kZeroCrossings / m_cutoff;
    m_delayFrames = int(std::ceil(m_halfWidth)) + 1;
    m_history.assign(size_t(m_delayFrames + int(std::ceil(m_halfWidth)) + 1), 0.0f);

    const int steps = int(std::ceil(m_halfWidth * kKernelSteps)) + 2;
    m_kernel.resize(size_t(steps));
    for (int k = 0; k < steps; ++k) {
        const double t = double(k) / kKernelSteps;
        const double u = std::min(1.0, t / m_halfWidth);
        const double x = std::numbers::pi * m_cutoff * t;
        const double sinc = k == 0 ? 1.0 : std::sin(x) / x;
        const double blackman = 0.42 + 0.5 * std::cos(std::numbers::pi * u) + 0.08 * std::cos(2 * std::numbers::pi * u);
        m_kernel[size_t(k)] = float(m_cutoff * sinc * blackman);
    }
}

quint32 SampleRateConverter::outputFrameCount(qsizetype inputFrames, int inputRateHz)
{
    if (inputRateHz <= 0 || inputFrames <= 0)
        return 0;
    return quint32(double(kTargetRateHz) * double(inputFrames) / double(inputRateHz));
}

float SampleRateConverter::kernelAt(double distance) const
{
    const double position = std::abs(distance) * kKernelSteps;
    const auto index = size_t(position);
    if (index + 1 >= m_kernel.size())
        return 0.0f;
    const float fraction = float(position - double(index));
    return m_kernel[index] + (m_kernel[index + 1] - m_kernel[index]) * fraction;
}

std::vector<qint16> SampleRateConverter::convert(const AudioChunk &chunk)
{
    Q_ASSERT(chunk.format == m_input);
    const qsizetype frames = chunk.frameCount();
    const quint32 outputFrames = outputFrameCount(frames, m_input.sampleRateHz);
    const int channels = m_input.channelCount;

    std::vector<qint16> output;
    output.reserve(outputFrames);
    const auto monoAt = [&](qsizetype frame) {
        float sum = 0.0f;
        for (int channel = 0; channel < channels; ++channel)
            sum += chunk.sampleAt(frame, channel);
        return sum / float(channels);
    };
    if (m_passThrough) {
        for (qsizetype frame = 0; frame < frames; ++frame)
            output.push_back(toInt16(monoAt(frame)));
        return output;
    }

    // Mono input, appended to the history the kernel still needs.
    const size_t historyFrames = m_history.size();
    std::vector<float> mono = std::move(m_history);
    mono.reserve(historyFrames + size_t(frames));
    for (qsizetype frame = 0; frame < frames; ++frame)
        mono.push_back(monoAt(frame));

    const double step = outputFrames > 0 ? double(frames) / outputFrames : 0.0;
    for (quint32 j = 0; j < outputFrames; ++j) {
        const double centre = double(historyFrames) + j * step - m_delayFrames;
        const auto first = qsizetype(std::ceil(centre - m_halfWidth));
        const auto last = qsizetype(std::floor(centre + m_halfWidth));
        double sum = 0.0;
        double weights = 0.0;
        for (qsizetype i = std::max<qsizetype>(first, 0); i <= last && i < qsizetype(mono.size()); ++i) {
            const float weight = kernelAt(centre - double(i));
            sum += double(weight) * mono[size_t(i)];
            weights += weight;
        }
        output.push_back(toInt16(weights > 0.0 ? sum / weights : 0.0));
    }

    mono.erase(mono.begin(), mono.end() - qsizetype(historyFrames));
    m_history = std::move(mono);
    return output;
}
