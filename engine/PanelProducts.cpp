#include "engine/PanelProducts.h"

#include "engine/TensorOps.h"

#include <algorithm>
#include <cstring>

namespace quorvel::engine::panels {

void run(ThreadPool &pool, int rows, int outputs, int panelCount, int panelWidth, int kernelRows, const float *bias, Epilogue epilogue,
         float *y, Split split, const StepKernel &kernel)
{
    // About four tasks per thread: the outputs in groups of panels, the rows in parts of whole kernel steps.
    const int threads = pool.size();
    int panelsPerTask = split.panels;
    int rowsPerTask = split.rows;
    if (panelsPerTask <= 0)
        panelsPerTask = std::clamp(panelCount / threads, 1, 8);
    const int panelGroups = (panelCount + panelsPerTask - 1) / panelsPerTask;
    if (rowsPerTask <= 0) {
        const int rowParts = std::max(1, (4 * threads + panelGroups - 1) / panelGroups);
        rowsPerTask = (rows + rowParts - 1) / rowParts;
    }
    rowsPerTask = std::max(kernelRows, (rowsPerTask + kernelRows - 1) / kernelRows * kernelRows);
    const int rowParts = (rows + rowsPerTask - 1) / rowsPerTask;

    pool.parallelFor(static_cast<std::int64_t>(panelGroups) * rowParts, [&](std::int64_t begin, std::int64_t end) {
        alignas(64) float tile[256];
        for (auto task = begin; task < end; ++task) {
            const int group = static_cast<int>(task % panelGroups);
            const int part = static_cast<int>(task / panelGroups);
            const int firstRow = part * rowsPerTask;
            const int lastRow = std::min(rows, firstRow + rowsPerTask);
            const int lastPanel = std::min(panelCount, (group + 1) * panelsPerTask);
            for (int p = group * panelsPerTask; p < lastPanel; ++p) {
                const int firstOutput = p * panelWidth;
                const int count = std::min(panelWidth, outputs - firstOutput);
                for (int r0 = firstRow; r0 < lastRow; r0 += kernelRows) {
                    const int n = std::min(kernelRows, lastRow - r0);
                    kernel(r0, n, p, tile);
                    for (int r = 0; r < n; ++r) {
                        float *sums = tile + r * panelWidth;
                        if (bias) {
                            for (int o = 0; o < count; ++o)
                                sums[o] += bias[firstOutput + o];
                        }
                        float *out = y + static_cast<std::size_t>(r0 + r) * outputs + firstOutput;
                        if (epilogue.gelu) {
                            ops::geluRow(sums, out, count);
                        } else if (epilogue.accumulate) {
                            for (int o = 0; o < count; ++o)
                                out[o] += sums[o];
                        } else {
                            std::memcpy(out, sums, sizeof(float) * static_cast<std::size_t>(count));
                        }
                    }
                }
            }
        }
    });
}

} // namespace quorvel::engine::panels
