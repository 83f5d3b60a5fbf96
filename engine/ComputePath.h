#pragma once

#include <optional>
#include <string_view>

namespace quorvel::engine {

// How a model's many-row matrix products (the encoder's, the cross-attention cache's) are computed; a decoded
// token's few rows take the same kernels on every path (DecoderProducts.h).
// * `Fp32`: the weights converted to f32 and multiplied with OpenBLAS sgemm; the reference.
// * `Bf16`: the weights converted to bf16 panels and multiplied on the CPU's matrix units (AMX) by our own tile
//   kernels, f32 accumulation.
// * `Int8`: on q8_0 weights, int8 products: the activations quantized per row and block of 32 values
//   (ActivationQuantizer.h), the file's blocks packed once per product into panels, int32 sums per block pair
//   scaled by the two scales and accumulated in f32. Matrices of other types (the convolutions, f16 files) are
//   multiplied as on the fp32 path. Runs at every level from `avx2` on; at `amx` the matrix units may take it.
enum class ComputePath { Invalid, Fp32, Bf16, Int8 };

[[nodiscard]] std::string_view computePathName(ComputePath path);
[[nodiscard]] std::optional<ComputePath> computePathFromName(std::string_view name);

// Whether this CPU and kernel run bf16 products on matrix units: AMX-BF16 with the tile state granted to this
// process, and the AVX-512 BF16 instructions (tiles::matrixUnitUsable). Probed once per process.
[[nodiscard]] bool bf16ProductsAvailable();

// The path a model loads on unless told otherwise: `Bf16` where the matrix units are there (bf16 without them is
// slower than f32 sgemm), else `Fp32`. QUORVEL_ENGINE_PATH=fp32|bf16|int8 forces one and QUORVEL_ENGINE_ISA caps the
// instruction set (see InstructionSet.h), for tests and benchmarks; `Invalid` when they cannot be met.
[[nodiscard]] ComputePath defaultComputePath();

} // namespace quorvel::engine
