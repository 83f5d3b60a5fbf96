#pragma once

#include "engine/runtime/ThreadPool.h"

#include <span>
#include <vector>

namespace quorvel::engine {

inline constexpr int kSampleRate = 16000;
inline constexpr int kHopLength = 160;         // 10 ms per frame
inline constexpr int kWindowLength = 400;      // 25 ms analysis window
inline constexpr int kChunkSamples = 30 * kSampleRate;

struct MelSpectrogram {
    int bins = 0;
    int frames = 0;
    std::vector<float> values;   // [bins × frames], row-major by mel band
};

// Log-mel spectrogram of 16 kHz samples followed by `paddingSamples` zeros: periodic Hann window, centred
// frames with reflected edges, power spectrum, the model's mel filters [bins × 201], log10 with the range
// clamped to 8 decades below the maximum, then (v + 4)/4.
[[nodiscard]] MelSpectrogram logMelSpectrogram(ThreadPool &pool, std::span<const float> samples, int paddingSamples,
                                               std::span<const float> filters, int bins);

} // namespace quorvel::engine
