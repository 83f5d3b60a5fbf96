#pragma once

#include "engine/Bf16.h"
#include "engine/Model.h"
#include "engine/PackedWeights.h"
#include "engine/ThreadPool.h"

namespace quorvel::engine::bf16 {

// y = x·Wᵀ (+ b), or y += … with `accumulate`; x [rows × inputs] in bf16, y [rows × outputs] in f32, W the
// layer's weights converted into `packed` (WeightPanels), its bias and shape from `layer`. A few rows run on
// the engine's own AVX-512 BF16 kernel, split by blocks of outputs; more rows run on oneDNN's matrix-unit
// kernels, one single-threaded call per block of rows and outputs, on the pool.
void linear(ThreadPool &pool, const Bf16 *x, int rows, const Linear &layer, const PackedWeights &packed, float *y, bool accumulate);

// y = GELU(x·Wᵀ + b) in bf16, for many rows (the encoder's): GELU runs in oneDNN's kernel on the product's
// f32 result before it leaves the registers.
void linearGelu(ThreadPool &pool, const Bf16 *x, int rows, const Linear &layer, const PackedWeights &packed, Bf16 *y);

// c [m × n] (f32, row stride ldc) = a [m × k] (row stride lda) · b, where element (i, j) of the k × n matrix b
// is at b[i·bRowStride + j·bColumnStride]. Single-threaded, on the calling thread: the attention products run
// it inside the pool's tasks, one head and block of queries each.
void product(int m, int n, int k, const Bf16 *a, int lda, const Bf16 *b, int bRowStride, int bColumnStride, float *c, int ldc);

// Softmax numerators of one row of attention scores, written in bf16: out[i] = e^((row[i] − max)·scale).
// Returns the inverse of their sum (of the f32 values), by which the caller normalises the product's output.
// A row of −∞ only (fully masked) gives zeros and 0.
[[nodiscard]] float softmaxNumerators(const float *row, Bf16 *out, int columns, float scale);

// How many product shapes so far oneDNN could run only on its reference loops (a hundred times slower than
// its matrix-unit kernels): a shape the engine asks for must never be one of them.
[[nodiscard]] int referenceKernelProducts();

// Whether the CPU has the AVX-512 BF16 instructions and oneDNN an AMX kernel for blocked bf16 weights.
[[nodiscard]] bool available();

} // namespace quorvel::engine::bf16
