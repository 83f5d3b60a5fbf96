#include "engine/audio/LogMel.h"

#include "engine/network/TensorOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::engine {
namespace {

constexpr int kFrequencies = kWindowLength / 2 + 1;
constexpr int kFramesPerBlock = 2048;   // bounds the scratch memory for long recordings

// [400 × 2·201]: the Hann-windowed DFT as a matrix, cosine and sine parts side by side.
std::vector<float> windowedDftBasis()
{
    std::vector<float> basis(static_cast<std::size_t>(kWindowLength) * 2 * kFrequencies);
    for (int n = 0; n < kWindowLength; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kWindowLength);
        for (int k = 0; k < kFrequencies; ++k) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>((static_cast<long>(k) * n) % kWindowLength) / kWindowLength;
            basis[static_cast<std::size_t>(n) * 2 * kFrequencies + k] = static_cast<float>(window * std::cos(angle));
            basis[static_cast<std::size_t>(n) * 2 * kFrequencies + kFrequencies + k] = static_cast<float>(-window * std::sin(angle));
        }
    }
    return basis;
}

} // namespace

MelSpectrogram logMelSpectrogram(ThreadPool &pool, std::span<const float> samples, int paddingSamples,
                                 std::span<const float> filters, int bins)
{
    const auto length = static_cast<std::int64_t>(samples.size()) + paddingSamples;
    MelSpectrogram mel;
    mel.bins = bins;
    mel.frames = static_cast<int>(length / kHopLength);
    mel.values.assign(static_cast<std::size_t>(bins) * static_cast<std::size_t>(mel.frames), 0.0f);
    if (mel.frames == 0)
        return mel;

    // Sample at a position of the padded signal: zeros after the audio, mirrored at both ends.
    auto sampleAt = [&](std::int64_t index) -> float {
        if (length == 1)
            return index == 0 ? (samples.empty() ? 0.0f : samples[0]) : 0.0f;
        const std::int64_t period = 2 * (length - 1);
        index %= period;
        if (index < 0)
            index += period;
        if (index >= length)
            index = period - index;
        return index < static_cast<std::int64_t>(samples.size()) ? samples[static_cast<std::size_t>(index)] : 0.0f;
    };

    static const std::vector<float> basis = windowedDftBasis();
    std::vector<float> frames(static_cast<std::size_t>(kFramesPerBlock) * kWindowLength);
    std::vector<float> spectrum(static_cast<std::size_t>(kFramesPerBlock) * 2 * kFrequencies);
    std::vector<float> power(static_cast<std::size_t>(kFramesPerBlock) * kFrequencies);
    std::vector<float> melBlock(static_cast<std::size_t>(kFramesPerBlock) * bins);

    for (int first = 0; first < mel.frames; first += kFramesPerBlock) {
        const int count = std::min(kFramesPerBlock, mel.frames - first);
        pool.parallelFor(count, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t) {
                const std::int64_t start = static_cast<std::int64_t>(first + t) * kHopLength - kWindowLength / 2;
                float *row = frames.data() + t * kWindowLength;
                for (int n = 0; n < kWindowLength; ++n)
                    row[n] = sampleAt(start + n);
            }
        }, 64);
        ops::gemm(pool, false, count, 2 * kFrequencies, kWindowLength, 1.0f, frames.data(), kWindowLength, basis.data(),
                  2 * kFrequencies, 0.0f, spectrum.data(), 2 * kFrequencies);
        pool.parallelFor(count, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t) {
                const float *re = spectrum.data() + t * 2 * kFrequencies;
                const float *im = re + kFrequencies;
                float *p = power.data() + t * kFrequencies;
                for (int k = 0; k < kFrequencies; ++k)
                    p[k] = re[k] * re[k] + im[k] * im[k];
            }
        }, 64);
        ops::gemm(pool, true, count, bins, kFrequencies, 1.0f, power.data(), kFrequencies, filters.data(), kFrequencies, 0.0f,
                  melBlock.data(), bins);
        for (int t = 0; t < count; ++t) {
            for (int m = 0; m < bins; ++m) {
                mel.values[static_cast<std::size_t>(m) * mel.frames + first + t] =
                    std::log10(std::max(melBlock[static_cast<std::size_t>(t) * bins + m], 1e-10f));
            }
        }
    }

    const float maximum = *std::max_element(mel.values.begin(), mel.values.end());
    const float floor = maximum - 8.0f;
    for (float &v : mel.values)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

} // namespace quorvel::engine
