#pragma once

#include <optional>
#include <string_view>

namespace quorvel::engine {

// How a model's matrix products are computed. `Fp32` keeps every weight in f32 and multiplies with OpenBLAS;
// `Bf16` keeps the weights in bf16, blocked for the CPU's matrix units (AMX), and multiplies with oneDNN,
// accumulating in f32.
enum class ComputePath { Invalid, Fp32, Bf16 };

[[nodiscard]] std::string_view computePathName(ComputePath path);
[[nodiscard]] std::optional<ComputePath> computePathFromName(std::string_view name);

// Whether this CPU and kernel run bf16 products on matrix units: AVX-512 BF16 instructions and an AMX
// implementation in oneDNN. Probed once per process.
[[nodiscard]] bool bf16ProductsAvailable();

// The path a model loads on unless told otherwise: `Bf16` where the matrix units are there (bf16 without them is
// slower than f32 sgemm), else `Fp32`. QUORVEL_ENGINE_PATH=fp32|bf16 forces one and QUORVEL_ENGINE_ISA caps the
// instruction set (see InstructionSet.h), for tests and benchmarks; `Invalid` when they cannot be met.
[[nodiscard]] ComputePath defaultComputePath();

} // namespace quorvel::engine
