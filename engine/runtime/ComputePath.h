#pragma once

#include <optional>
#include <string_view>

namespace quorvel::engine {

// How a model's many-row matrix products (the encoder's, the cross-attention cache's) are computed; a decoded
// token's few rows take the same kernels on every path (FewRowProducts.h).
// * `Fp32`: the weights converted to f32 and multiplied with OpenBLAS sgemm; the reference.
// * `Bf16`: the weights converted to bf16 panels and multiplied on the CPU's matrix units (AMX) by our own tile
//   kernels, f32 accumulation.
// * `Int8`: on q8_0 weights, int8 products: the activations quantized per row and block of 32 values
//   (ActivationQuantizer.h), the file's blocks packed once per product into panels, int32 sums per block pair
//   scaled by the two scales and accumulated in f32 (Int8Products.h). Matrices of other types (the
//   convolutions, f16 files) on our own f32 kernels (FloatProducts.h), the encoder's self-attention in one pass
//   (OnePassAttention.h): no OpenBLAS. Runs at every level from `avx2` on; at `amx` with the `avx512` kernels.
// * `Int8Bf16`: the int8 path where the CPU has AVX-512 BF16: q8_0 matrices in int8 as above, every other matrix
//   (the convolutions, f16 files) in bf16 with vdpbf16ps (Bf16Products.h), the encoder's self-attention in one
//   pass in bf16. From `avx512` on.
enum class ComputePath { Invalid, Fp32, Bf16, Int8, Int8Bf16 };

[[nodiscard]] std::string_view computePathName(ComputePath path);
[[nodiscard]] std::optional<ComputePath> computePathFromName(std::string_view name);

// Whether the path runs the int8 path's own kernels (`Int8`, `Int8Bf16`).
[[nodiscard]] inline bool ownVectorKernels(ComputePath path)
{
    return path == ComputePath::Int8 || path == ComputePath::Int8Bf16;
}

// Whether this CPU and kernel run bf16 products on matrix units: AMX-BF16 with the tile state granted to this
// process, and the AVX-512 BF16 instructions (tiles::matrixUnitUsable). Probed once per process.
[[nodiscard]] bool bf16ProductsAvailable();

// The path a model loads on unless told otherwise: `Bf16` where the matrix units are there, else `Int8Bf16` at
// `avx512` where the CPU has AVX-512 BF16 and runs it faster than f32 FMA (bf16dot::fasterThanFloat), else `Int8`
// where it has AVX2, else `Fp32`.
// QUORVEL_ENGINE_PATH=fp32|bf16|int8|int8-bf16 forces one and QUORVEL_ENGINE_ISA caps the
// instruction set (see InstructionSet.h), for tests and benchmarks; `Invalid` when they cannot be met.
[[nodiscard]] ComputePath defaultComputePath();

} // namespace quorvel::engine
