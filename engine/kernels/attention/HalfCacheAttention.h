#pragma once

#include "engine/runtime/InstructionSet.h"
#include "engine/runtime/ThreadPool.h"

#include <cstdint>

// The decoder's cross-attention: its keys and values are computed once per window and held in f16, which halves
// what each token reads.
namespace quorvel::engine::decoding {

// f32 → f16, rounded to nearest even (the cross-attention cache).
void toHalves(ThreadPool &pool, const float *in, std::uint16_t *out, std::size_t count);

// Multi-head attention of q [queries × width] (f32) against keys and values held in f16, [keys × width]; out
// [queries × width] in f32. No mask: every query sees every key (the cross-attention).
void attentionOverHalves(ThreadPool &pool, InstructionSet level, const float *q, const std::uint16_t *k, const std::uint16_t *v,
                         float *out, int queries, int keys, int width, int heads);

} // namespace quorvel::engine::decoding
