#pragma once

#include "engine/Bf16.h"
#include "engine/Model.h"
#include "engine/PackedWeights.h"
#include "engine/ThreadPool.h"

namespace quorvel::engine::bf16 {

// y = x·Wᵀ (+ b), or y += … with `accumulate`; x [rows × inputs] in bf16, y [rows × outputs] in f32. A few
// rows (decoding one token) run on the engine's own kernel, split by blocks of outputs; more rows run on
// oneDNN's matrix-unit kernels, one single-threaded call per block of rows and outputs, on the pool.
void linear(ThreadPool &pool, const Bf16 *x, int rows, const Linear &layer, float *y, bool accumulate);

// Whether the CPU has the AVX-512 BF16 instructions and oneDNN an AMX kernel for blocked bf16 weights.
[[nodiscard]] bool available();

} // namespace quorvel::engine::bf16
