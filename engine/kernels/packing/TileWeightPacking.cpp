#include "engine/kernels/packing/TileWeightPacking.h"

#include <cstdlib>
#include <algorithm>
#include <new>

namespace quorvel::engine::bf16 {
namespace {

int roundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

PackedWeights allocatePacked(int inputs, int outputs)
{
    PackedWeights packed;
    packed.paddedInputs = roundUp(inputs, kBlockInputs);
    packed.paddedOutputs = roundUp(outputs, kBlockOutputs);
    const std::size_t bytes = static_cast<std::size_t>(packed.paddedInputs) * packed.paddedOutputs * sizeof(Bf16);
    packed.values.reset(static_cast<Bf16 *>(std::aligned_alloc(64, bytes)));
    if (!packed.values)
        throw std::bad_alloc();
    return packed;
}

void packRows(const float *rows, int first, int count, int inputs, PackedWeights &packed)
{
    // Padding must be zero, the kernels multiply it: the blocks written are cleared first (here, on the packing
    // thread, while they are in its cache).
    const int firstBlock = first / kBlockOutputs;
    const int endBlock = (first + count + kBlockOutputs - 1) / kBlockOutputs;
    std::fill_n(packed.values.get() + static_cast<std::size_t>(firstBlock) * blockValues(packed),
                static_cast<std::size_t>(endBlock - firstBlock) * blockValues(packed), Bf16{});
    for (int n = 0; n < count; ++n) {
        const int output = first + n;
        Bf16 *block = packed.values.get() + static_cast<std::size_t>(output / kBlockOutputs) * blockValues(packed);
        const int lane = 2 * (output % kBlockOutputs);
        const float *row = rows + static_cast<std::size_t>(n) * inputs;
        // Inputs come in pairs (widths are even): one pair is one 32-bit store, 64 outputs apart from the next.
        Bf16 *pair = block + lane;
        for (int k = 0; k + 1 < inputs; k += 2, pair += 2 * kBlockOutputs) {
            pair[0] = toBf16(row[k]);
            pair[1] = toBf16(row[k + 1]);
        }
        if (inputs % 2 != 0)
            pair[0] = toBf16(row[inputs - 1]);
    }
}

void unpackRow(const PackedWeights &packed, int inputs, int output, float *row)
{
    const Bf16 *block = packed.values.get() + static_cast<std::size_t>(output / kBlockOutputs) * blockValues(packed);
    const int lane = 2 * (output % kBlockOutputs);
    for (int k = 0; k < inputs; ++k)
        row[k] = toFloat(block[static_cast<std::size_t>(k / 2) * 2 * kBlockOutputs + lane + k % 2]);
}

} // namespace quorvel::engine::bf16
