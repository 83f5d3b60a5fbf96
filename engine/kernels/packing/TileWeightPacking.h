#pragma once

#include "engine/model/Model.h"

namespace quorvel::engine::bf16 {

// bf16 weights of a Linear, blocked as the tile kernels read them (panels, see TileProducts.h): outputs in blocks
// of 64, inputs padded to a multiple of 32, and within a block, for each pair of inputs, 64 outputs × 2 inputs
// side by side. The block of outputs 64·b … 64·b + 63 is one contiguous
// run of paddedInputs × 64 values, so a range of blocks is itself a smaller matrix of the same layout.
inline constexpr int kBlockOutputs = 64;
inline constexpr int kBlockInputs = 32;

[[nodiscard]] inline std::size_t blockValues(const PackedWeights &packed)
{
    return static_cast<std::size_t>(packed.paddedInputs) * kBlockOutputs;
}

// Storage for an [outputs × inputs] matrix, to be filled by packRows; throws std::bad_alloc.
[[nodiscard]] PackedWeights allocatePacked(int inputs, int outputs);

// Writes the f32 rows of outputs first … first + count − 1 (row-major, `inputs` values each) into `packed`:
// whole blocks, so `first` is a multiple of 64 and `count` 64 or the rest of the outputs. Different blocks may
// be written from different threads at once.
void packRows(const float *rows, int first, int count, int inputs, PackedWeights &packed);

// Row `output` of the weights (the token embedding's row of a token), unpacked to f32.
void unpackRow(const PackedWeights &packed, int inputs, int output, float *row);

} // namespace quorvel::engine::bf16
