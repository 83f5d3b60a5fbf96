#pragma once

#include "engine/model/Bf16.h"
#include "engine/model/Model.h"
#include "engine/kernels/products/PanelTasks.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/kernels/packing/WeightPanels.h"

#include <vector>

namespace quorvel::engine::bf16dot {

// Whether this CPU runs the kernels below: AVX-512 with its BF16 instructions (AMD Zen 4 and later, Intel Cooper
// Lake and Sapphire Rapids). Probed once per process.
[[nodiscard]] bool available();

// Whether vdpbf16ps multiplies at least a quarter faster than f32 FMA on this CPU, so that the int8-bf16 path
// beats the int8 path's f32 kernels. It does not everywhere: on an Intel Xeon with AMX (capped at avx512) it runs
// at half the FMA's rate. Measured once per process, on the calling thread: a short loop of each over
// independent accumulators in registers, the best of a few alternating rounds (under a millisecond in all).
// False where !available().
[[nodiscard]] bool fasterThanFloat();

// The bare vdpbf16ps into twelve independent accumulators held in registers, `steps` times (12 × 32 multiply-adds
// a step): the probe's loop, and the kernel benchmark's peak. Needs available().
float bareInstructionLoop(long steps);

// y = x·Wᵀ + b (then GELU, or added into y) for f32 x [rows × inputs] and W of any type (on the int8-bf16 path:
// the convolutions, the matrices of files other than q8_0), with vdpbf16ps: x rounded to bf16 once per product,
// W converted once per product into the matrix units' bf16 panels (WeightPanels::asPackedBf16: 64 outputs, each
// pair of inputs side by side, which is what one vdpbf16ps multiplies), pairs of products summed in f32 and
// accumulated in f32 over the whole depth. Register-blocked: 4 rows × 64 outputs a step, the 16 sums held in
// registers. Needs available().
void product(ThreadPool &pool, const float *x, int rows, const Linear &layer, panels::Epilogue epilogue, float *y, WeightPanels &weights,
             std::vector<Bf16> &inputs, panels::Split split = {});

// The kernel's rows and panel width (the blocking the tests' ragged edges cross).
[[nodiscard]] int kernelRows();
[[nodiscard]] int panelOutputs();

} // namespace quorvel::engine::bf16dot
