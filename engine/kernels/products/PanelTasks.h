#pragma once

#include "engine/runtime/ThreadPool.h"

#include <cstddef>
#include <functional>

namespace quorvel::engine::panels {

// What a many-row product of our own does with its sums before it stores them: add the layer's bias, apply the
// exact GELU, add into what the output holds (the residual).
struct Epilogue {
    bool gelu = false;
    bool accumulate = false;
};

// How a product is split into tasks: each task is `rows` rows (a multiple of the kernel's rows, the last part
// shorter) × `panels` panels of outputs. Zero: the product's own choice, a band of a few kernel steps' rows × about
// an eighth of the panels per thread. The tasks are numbered along the rows of one group of panels, then the
// next, and the pool hands out consecutive tasks in pieces that shrink towards the end, so that a thread keeps
// its panels while there is much to do, and no thread idles for long at the end of a product.
struct Split {
    int rows = 0;
    int panels = 0;
};

// The kernel of one step: rows [r0, r0 + count) (count ≤ the kernel's rows) × panel p, over the whole depth, into
// tile [kernel rows × panel width].
using StepKernel = std::function<void(int r0, int count, int panel, float *tile)>;

// Where a kernel that finishes its own rows stores a step's sums: rows `stride` floats apart from `to`, with `bias`
// (the panel's part of it, or null) added and the epilogue applied. `run` gives it y itself for a panel of full
// width, and its tile (no bias, a plain store) for the last panel of a layer whose outputs it does not fill.
struct Destination {
    float *to;
    std::size_t stride;
    const float *bias;
    Epilogue epilogue;
};
using FinishingStepKernel = std::function<void(int r0, int count, int panel, const Destination &destination)>;

// Runs `kernel` over every step of a [rows × outputs] product whose weights are `panelCount` panels of
// `panelWidth` outputs, split into tasks over the pool, and applies the bias (or none) and the epilogue to each
// tile as it stores it into y [rows × outputs]. Panel width × kernel rows ≤ 256. Needs AVX2, as the kernels do.
void run(ThreadPool &pool, int rows, int outputs, int panelCount, int panelWidth, int kernelRows, const float *bias, Epilogue epilogue,
         float *y, Split split, const StepKernel &kernel);
// The same with a kernel that finishes its rows as it stores them: the tile's round trip through memory and the
// second pass over it took 3–9 % of a product of the encoder's shapes.
void run(ThreadPool &pool, int rows, int outputs, int panelCount, int panelWidth, int kernelRows, const float *bias, Epilogue epilogue,
         float *y, Split split, const FinishingStepKernel &kernel);

} // namespace quorvel::engine::panels
