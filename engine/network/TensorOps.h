#pragma once

#include "engine/model/Bf16.h"
#include "engine/kernels/products/FloatProducts.h"
#include "engine/kernels/products/Int8Products.h"
#include "engine/model/Model.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/runtime/TileUnit.h"
#include "engine/kernels/packing/WeightPanels.h"

#include <initializer_list>
#include <type_traits>

namespace quorvel::engine::ops {

// C = alpha·A·op(B) + beta·C (row-major; op(B) = Bᵀ when `transposeB`), split across the pool's threads by
// rows of C, or by columns when C has few rows. OpenBLAS itself runs single-threaded inside each part.
void gemm(ThreadPool &pool, bool transposeB, int m, int n, int k, float alpha, const float *a, int lda, const float *b,
          int ldb, float beta, float *c, int ldc);

// A value in the type the next matrix product takes (f32 or bf16).
template <typename T>
[[nodiscard]] inline T productInput(float value)
{
    if constexpr (std::is_same_v<T, Bf16>)
        return toBf16(value);
    else
        return value;
}

// Row-wise LayerNorm (epsilon 1e-5) of a [rows × width] matrix, written as `Out` (float or Bf16); `out` may
// equal `in`.
template <typename Out>
void layerNorm(ThreadPool &pool, const float *in, Out *out, int rows, int width, const LayerNormWeights &norm);

// The same on one thread, in f32.
void layerNormRows(const float *in, float *out, std::int64_t rows, int width, const LayerNormWeights &norm);

// The kernel of the bf16 path's many-row products on q8_0 weights: bf16 tiles on the weights converted to bf16
// panels (the default), or int8 tiles on the file's blocks packed for them and the activations quantized as the
// int8 path's are (AMX-INT8). Other weight types always take bf16 tiles. The benchmark alternates them.
enum class ManyRowKernel { Bf16Tiles, Int8Tiles };

// What the products of one part of a session (its encoder, its decoder) share: the session's pool, the level of
// the model's kernels, its compute path and the scratch into which a product over many rows converts its weights
// (and, on the int8 path and on int8 tiles, quantizes its activations). On the bf16 path, what carries out the
// tile kernels (AMX; its stand-in lets tests run the path on CPUs without AMX) and the kernel on q8_0 weights.
struct Products {
    Products(ThreadPool &threads, InstructionSet instructionSet, ComputePath computePath = ComputePath::Fp32)
        : pool(threads)
        , level(instructionSet)
        , path(computePath)
    {
    }
    ThreadPool &pool;
    InstructionSet level;
    ComputePath path;
    tiles::TileUnit unit = tiles::TileUnit::MatrixUnit;
    ManyRowKernel manyRows = ManyRowKernel::Bf16Tiles;
    WeightPanels panels;
    int8::Scratch int8;
    floats::PackedFloat floats;
    std::vector<Bf16> bf16Inputs;   // the int8-bf16 path's activations
};

// y = x·Wᵀ (+ b); with `accumulate`, y += x·Wᵀ (+ b). x is [rows × inputs], y [rows × outputs]. f32 input:
// up to eight rows on the weights as the file holds them (FewRowProducts.h); more rows on the int8 path with our
// own kernels, int8 on q8_0 weights (Int8Products.h) and f32 on the others (FloatProducts.h), on the fp32 path
// with OpenBLAS on the weights converted to f32. bf16 input (the bf16 path's many rows): our own tile kernels on
// the matrix units (tiles::product), on the weights converted to packed bf16, or on int8 tiles (ManyRowKernel).
void linear(Products &products, const float *x, int rows, const Linear &layer, float *y, bool accumulate = false);
void linear(Products &products, const Bf16 *x, int rows, const Linear &layer, float *y, bool accumulate = false);

// y = GELU(x·Wᵀ + b) in bf16 on the matrix units, GELU applied in the product's kernel.
void linearGelu(Products &products, const Bf16 *x, int rows, const Linear &layer, Bf16 *y);
// The same in f32: in the epilogue of the int8 path's products, after the product on the fp32 path.
void linearGelu(Products &products, const float *x, int rows, const Linear &layer, float *y);

// y = LayerNorm(x)·Wᵀ + b, then GELU where asked, for each of several products of one input x [rows × width].
// Products of many rows on the int8 path's q8_0 weights normalise each row as they quantize it, once for all the
// products, in the same calls to the pool as the packing of the first product's weights; every other product
// reads the normalised rows from `normed` [rows × width], written first.
struct NormedProduct {
    const Linear *layer = nullptr;
    float *y = nullptr;
    bool gelu = false;
};
void normedLinears(Products &products, const float *x, int rows, const LayerNormWeights &norm, float *normed,
                   std::initializer_list<NormedProduct> outputs);

// Exact GELU, 0.5·x·(1 + erf(x/√2)), written as `Out`; `out` may equal `in`.
template <typename Out>
void gelu(ThreadPool &pool, const float *in, Out *out, std::int64_t count);

// The same on one thread (a product's epilogue).
void geluRow(const float *in, float *out, std::int64_t count);

// Softmax of each row of a [rows × columns] matrix (row stride `stride`), in place, after scaling by `scale`.
void softmaxRows(ThreadPool &pool, float *values, int rows, int columns, int stride, float scale = 1.0f);

// Multi-head attention of q [queries × width] against k, v [keys × width] (row strides = width), writing
// [queries × width] as `Out`. With `causalOffset` ≥ 0, query i sees keys 0 … causalOffset + i only.
template <typename Out>
void attention(ThreadPool &pool, const float *q, const float *k, const float *v, Out *out, int queries, int keys,
               int width, int heads, int causalOffset);

// [rows × width] f32 to bf16 laid out by head: [heads × rows × width/heads], on the pool: the layout the encoder's
// attention on the tiles takes (tiles::attention). Several matrices of one shape (q, k and v) in one call: one
// join, not one each.
struct HeadSplit {
    const float *in;
    Bf16 *out;
};
void splitHeads(ThreadPool &pool, std::initializer_list<HeadSplit> matrices, int rows, int width, int heads);

} // namespace quorvel::engine::ops
