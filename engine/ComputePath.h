#pragma once

#include <optional>
#include <string_view>

namespace quorvel::engine {

// How a model's matrix products over many rows are computed. `Fp32` converts the weights to f32 and multiplies
// with OpenBLAS; `Bf16` converts them to bf16 panels and multiplies on the CPU's matrix units (AMX) with our own
// tile kernels, accumulating in f32.
enum class ComputePath { Invalid, Fp32, Bf16 };

[[nodiscard]] std::string_view computePathName(ComputePath path);
[[nodiscard]] std::optional<ComputePath> computePathFromName(std::string_view name);

// Whether this CPU and kernel run bf16 products on matrix units: AMX-BF16 with the tile state granted to this
// process, and the AVX-512 BF16 instructions (tiles::matrixUnitUsable). Probed once per process.
[[nodiscard]] bool bf16ProductsAvailable();

// The path a model loads on unless told otherwise: `Bf16` where the matrix units are there (bf16 without them is
// slower than f32 sgemm), else `Fp32`. QUORVEL_ENGINE_PATH=fp32|bf16 forces one and QUORVEL_ENGINE_ISA caps the
// instruction set (see InstructionSet.h), for tests and benchmarks; `Invalid` when they cannot be met.
[[nodiscard]] ComputePath defaultComputePath();

} // namespace quorvel::engine
