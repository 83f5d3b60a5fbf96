#pragma once

#include "engine/runtime/InstructionSet.h"
#include "engine/runtime/ThreadPool.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::engine::int8 {

// The activations of a product on int8 weights (q8_0), quantized as the file's weight blocks are: each row per
// block of 32 values, scale = the block's largest magnitude / 127, each value rounded to the nearest multiple of
// the scale, so |x − q·scale| ≤ scale / 2 and |q| ≤ 127. A block pair's 32 products are then summed exactly in
// int32 and scaled once by the product of the two scales.
inline constexpr int kBlockValues = 32;

[[nodiscard]] constexpr int blocksOf(int inputs)
{
    return (inputs + kBlockValues - 1) / kBlockValues;
}

// How the quantized values are stored. `Signed`: q as a signed byte. `Offset`: q + 128 as an unsigned byte (1 …
// 255), the unsigned operand of vpdpbusd and tdpbusd; the product then subtracts 128 · Σ w per block.
enum class ByteForm { Signed, Offset };

// Quantizes `rows` rows of `inputs` f32 values (a row every `stride` values) into rows of blocksOf(inputs) · 32
// bytes (a last partial block is padded with zeros, which quantize to 0) and blocksOf(inputs) scales per row.
// A block of zeros gets scale 0 and values 0. Every level writes the same bytes; `cap` (tests) limits the
// instructions used.
void quantizeRows(const float *x, int rows, int inputs, std::size_t stride, ByteForm form, std::int8_t *quants, float *scales,
                  InstructionSet cap = InstructionSet::Avx512);

// The same split by rows over the pool.
void quantizeRows(ThreadPool &pool, const float *x, int rows, int inputs, std::size_t stride, ByteForm form, std::int8_t *quants,
                  float *scales);

} // namespace quorvel::engine::int8
