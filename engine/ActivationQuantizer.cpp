#include "engine/ActivationQuantizer.h"

#include <algorithm>
#include <cmath>

namespace quorvel::engine::int8 {
namespace {

// One block of up to 32 values; the compiler vectorises both loops at each level.
__attribute__((target_clones("arch=skylake-avx512", "avx2", "default"))) void quantizeBlock(const float *in, int count, bool offset,
                                                                                           std::int8_t *out, float *scale)
{
    float values[kBlockValues] = {};
    std::copy(in, in + count, values);
    float largest = 0.0f;
    for (int j = 0; j < kBlockValues; ++j)
        largest = std::max(largest, std::fabs(values[j]));
    // The scale and its inverse as the decoder has always computed them, so its results do not move.
    *scale = largest / 127.0f;
    const float inverse = largest > 0.0f ? 127.0f / largest : 0.0f;
    const int bias = offset ? 128 : 0;
    for (int j = 0; j < kBlockValues; ++j)
        out[j] = static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<int>(std::nearbyint(values[j] * inverse)) + bias));
}

} // namespace

void quantizeRows(const float *x, int rows, int inputs, std::size_t stride, ByteForm form, std::int8_t *quants, float *scales)
{
    const int blocks = blocksOf(inputs);
    const bool offset = form == ByteForm::Offset;
    for (int r = 0; r < rows; ++r) {
        const float *row = x + static_cast<std::size_t>(r) * stride;
        std::int8_t *out = quants + static_cast<std::size_t>(r) * blocks * kBlockValues;
        float *rowScales = scales + static_cast<std::size_t>(r) * blocks;
        for (int b = 0; b < blocks; ++b) {
            const int first = b * kBlockValues;
            quantizeBlock(row + first, std::min(kBlockValues, inputs - first), offset, out + first, rowScales + b);
        }
    }
}

void quantizeRows(ThreadPool &pool, const float *x, int rows, int inputs, std::size_t stride, ByteForm form, std::int8_t *quants,
                  float *scales)
{
    const std::size_t rowBytes = static_cast<std::size_t>(blocksOf(inputs)) * kBlockValues;
    const std::size_t rowScales = static_cast<std::size_t>(blocksOf(inputs));
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) {
        quantizeRows(x + static_cast<std::size_t>(begin) * stride, static_cast<int>(end - begin), inputs, stride, form,
                     quants + static_cast<std::size_t>(begin) * rowBytes, scales + static_cast<std::size_t>(begin) * rowScales);
    }, std::max(1, 16384 / std::max(1, inputs)));
}

} // namespace quorvel::engine::int8
