#pragma once

#include "engine/runtime/InstructionSet.h"
#include "engine/model/Model.h"
#include "engine/runtime/ThreadPool.h"

#include <cstdint>

namespace quorvel::engine::decoding {

// Up to this many rows (a decoded token, the prompt) a product is bound by reading its weights: the kernels
// here stream each weight once, in the file's type, for all rows.
inline constexpr int kMaxRows = 8;

// y = x·Wᵀ (+ b), or y += … with `accumulate`, for up to kMaxRows rows of f32 x, on the weights as the file
// holds them, split by outputs over the pool, with the kernels of `level`:
// * q8_0: int8 dot products. Each row of x is quantized per block of 32 values as the weights are (scale =
//   largest magnitude / 127, rounded to nearest); a block pair's products are summed in int32 and scaled once
//   by the product of the two scales. AVX-512 VNNI, AVX-VNNI or AVX2 (maddubs, which cannot overflow here:
//   |x| ≤ 127 and |w| ≤ 128).
// * f16: converted with F16C (AVX-512's conversion on the avx512 level) and multiplied in f32.
// * f32 and the other block types: in f32 (a block type's row converted first, in the thread's cache).
void linear(ThreadPool &pool, InstructionSet level, const float *x, int rows, const Linear &layer, float *y, bool accumulate);

} // namespace quorvel::engine::decoding
