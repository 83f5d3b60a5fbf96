#pragma once

#include <string_view>

namespace quorvel::engine::tiles {

// What carries out the tile instructions of the engine's own bf16 kernels.
enum class TileUnit {
    Invalid,
    MatrixUnit,      // AMX-BF16: the CPU's eight tile registers
    VectorStandIn,   // the same instructions, with the same operands and shapes, done with AVX-512 BF16 on tiles in memory
};

// The CPU has AMX-BF16 (and the AVX-512 BF16 instructions the kernels' epilogues use), the operating system has
// enabled the tile state, and the kernel has granted this process the tile data. Asked once per process.
[[nodiscard]] bool matrixUnitUsable();

// Why not, in a sentence; empty when it is usable.
[[nodiscard]] std::string_view matrixUnitMissing();

// The CPU has the AVX-512 BF16 instructions.
[[nodiscard]] bool vectorStandInUsable();

[[nodiscard]] bool usable(TileUnit unit);

} // namespace quorvel::engine::tiles
