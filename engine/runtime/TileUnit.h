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

// For the int8 kernel: the matrix unit as above and AMX-INT8 (tdpbssd); why not, in a sentence, empty when usable.
[[nodiscard]] bool matrixUnitInt8Usable();
[[nodiscard]] std::string_view matrixUnitInt8Missing();
// The CPU has AVX-512 VNNI (vpdpbusd), with which the stand-in carries out tdpbssd.
[[nodiscard]] bool vectorStandInInt8Usable();

[[nodiscard]] bool usable(TileUnit unit);

} // namespace quorvel::engine::tiles
