#pragma once

#include "engine/runtime/AlignedVector.h"
#include "engine/runtime/InstructionSet.h"
#include "engine/runtime/ThreadPool.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::engine::onepass {

// Whether attention() takes heads of width `headWidth` at `level` (32 or 64 values, avx2 or wider).
[[nodiscard]] bool handles(InstructionSet level, int headWidth);

// Multi-head attention of q [queries × width] against k, v [keys × width] (row strides = width), writing
// [queries × width] in f32; with `causalOffset` ≥ 0, query i sees keys 0 … causalOffset + i only. One pass per
// head and block of queries, without a score matrix: per block of keys, Q·Kᵀ into registers, an online softmax
// (running maximum and sum per query, the result rescaled when the maximum grows), then P·V added to the result
// held in registers; in f32 with AVX-512 or AVX2 FMA. The keys are first laid out per head with the keys side by
// side and the values per head in dense rows (`transposed`, scratch that grows to the largest call and stays).
// Needs handles(level, width / heads).
void attention(ThreadPool &pool, InstructionSet level, const float *q, const float *k, const float *v, float *out, int queries,
               int keys, int width, int heads, int causalOffset, AlignedVector<float> &transposed);

// Runs task(head, first query, count) for every head and block of 32 queries, split over the pool: a head's keys
// and values (2 × 384 KB at 1500 positions) stay in L2, a block of them in L1 for the 32 queries.
void forEachQueryBlock(ThreadPool &pool, int heads, int queries, const std::function<void(int head, int first, int count)> &task);

// The same with vdpbf16ps where the CPU has AVX-512 BF16 (bf16dot::available()): q, k, v and the softmax's weights
// rounded to bf16 and multiplied in pairs (two head values for a score, two keys for a result), the sums, the
// maximum and the softmax in f32; half the f32 kernel's multiply instructions. The keys laid out per head in pairs
// of head values, the values in pairs of keys (`pairs`, scratch as above). Needs handles(InstructionSet::Avx512,
// width / heads).
void attentionBf16(ThreadPool &pool, const float *q, const float *k, const float *v, float *out, int queries, int keys, int width,
                   int heads, int causalOffset, AlignedVector<std::uint32_t> &pairs);

} // namespace quorvel::engine::onepass
