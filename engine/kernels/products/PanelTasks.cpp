#include "engine/kernels/products/PanelTasks.h"

#include "engine/network/TensorOps.h"
#include "engine/kernels/VectorExp.h"

#include <immintrin.h>

#include <algorithm>

namespace quorvel::engine::panels {
namespace {

constexpr int kBandSteps = 4;

// Bias, then GELU, the residual or a plain store, a register at a time: a tile's row is often a single register
// wide, and updating it in place in smaller pieces before reading it whole would stall each read on the stores.
__attribute__((target("avx2,fma"))) void finishRow(const float *sums, const float *bias, Epilogue epilogue, float *out, int count)
{
    int o = 0;
    for (; o + 8 <= count; o += 8) {
        __m256 v = _mm256_loadu_ps(sums + o);
        if (bias)
            v = _mm256_add_ps(v, _mm256_loadu_ps(bias + o));
        if (epilogue.gelu)
            v = vectors::gelu8(v);
        else if (epilogue.accumulate)
            v = _mm256_add_ps(v, _mm256_loadu_ps(out + o));
        _mm256_storeu_ps(out + o, v);
    }
    for (; o < count; ++o) {
        const float v = sums[o] + (bias ? bias[o] : 0.0f);
        if (epilogue.gelu)
            ops::geluRow(&v, out + o, 1);
        else
            out[o] = epilogue.accumulate ? out[o] + v : v;
    }
}

// Both forms of `run`: with `kernelFinishes`, the kernel is given y itself wherever a panel is of full width.
void runSteps(ThreadPool &pool, int rows, int outputs, int panelCount, int panelWidth, int kernelRows, const float *bias, Epilogue epilogue,
              float *y, Split split, bool kernelFinishes, const FinishingStepKernel &kernel)
{
    const int threads = pool.size();
    int panelsPerTask = split.panels;
    int rowsPerTask = split.rows;
    if (panelsPerTask <= 0)
        panelsPerTask = std::clamp(panelCount / threads, 1, 8);
    const int panelGroups = (panelCount + panelsPerTask - 1) / panelsPerTask;
    if (rowsPerTask <= 0)
        rowsPerTask = kBandSteps * kernelRows;
    rowsPerTask = std::max(kernelRows, (rowsPerTask + kernelRows - 1) / kernelRows * kernelRows);
    const int rowParts = (rows + rowsPerTask - 1) / rowsPerTask;

    pool.parallelFor(static_cast<std::int64_t>(panelGroups) * rowParts, [&](std::int64_t begin, std::int64_t end) {
        alignas(64) float tile[256];
        for (auto task = begin; task < end; ++task) {
            const int group = static_cast<int>(task / rowParts);
            const int part = static_cast<int>(task % rowParts);
            const int firstRow = part * rowsPerTask;
            const int lastRow = std::min(rows, firstRow + rowsPerTask);
            const int lastPanel = std::min(panelCount, (group + 1) * panelsPerTask);
            // The rows in bands across all of the task's panels, so that the band's output lines are whole before
            // they leave L1: a panel's outputs are half a line or less, and rows a multiple of 4 KB apart (the
            // MLP's 5120 outputs) all fall in one L1 set.
            for (int band = firstRow; band < lastRow; band += kBandSteps * kernelRows) {
                const int bandEnd = std::min(lastRow, band + kBandSteps * kernelRows);
                for (int p = group * panelsPerTask; p < lastPanel; ++p) {
                    const int firstOutput = p * panelWidth;
                    const int count = std::min(panelWidth, outputs - firstOutput);
                    const float *panelBias = bias ? bias + firstOutput : nullptr;
                    const bool direct = kernelFinishes && count == panelWidth;
                    for (int r0 = band; r0 < bandEnd; r0 += kernelRows) {
                        const int n = std::min(kernelRows, bandEnd - r0);
                        float *row = y + static_cast<std::size_t>(r0) * outputs + firstOutput;
                        if (direct) {
                            kernel(r0, n, p, {row, static_cast<std::size_t>(outputs), panelBias, epilogue});
                            continue;
                        }
                        kernel(r0, n, p, {tile, static_cast<std::size_t>(panelWidth), nullptr, {}});
                        for (int r = 0; r < n; ++r)
                            finishRow(tile + r * panelWidth, panelBias, epilogue, row + static_cast<std::size_t>(r) * outputs, count);
                    }
                }
            }
        }
    });
}

} // namespace

void run(ThreadPool &pool, int rows, int outputs, int panelCount, int panelWidth, int kernelRows, const float *bias, Epilogue epilogue,
         float *y, Split split, const StepKernel &kernel)
{
    runSteps(pool, rows, outputs, panelCount, panelWidth, kernelRows, bias, epilogue, y, split, false,
             [&](int r0, int count, int panel, const Destination &destination) { kernel(r0, count, panel, destination.to); });
}

void run(ThreadPool &pool, int rows, int outputs, int panelCount, int panelWidth, int kernelRows, const float *bias, Epilogue epilogue,
         float *y, Split split, const FinishingStepKernel &kernel)
{
    runSteps(pool, rows, outputs, panelCount, panelWidth, kernelRows, bias, epilogue, y, split, true, kernel);
}

} // namespace quorvel::engine::panels
