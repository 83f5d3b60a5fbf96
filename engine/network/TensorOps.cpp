#include "engine/network/TensorOps.h"

#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/kernels/products/Bf16Products.h"
#include "engine/kernels/products/FewRowProducts.h"
#include "engine/runtime/AlignedVector.h"
#include "engine/runtime/PassProfile.h"
#include "engine/kernels/products/TileProducts.h"
#include "engine/runtime/TileUnit.h"
#include "engine/kernels/VectorExp.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <cblas.h>
#include <cmath>
#include <limits>

namespace quorvel::engine::ops {

void gemm(ThreadPool &pool, bool transposeB, int m, int n, int k, float alpha, const float *a, int lda, const float *b,
          int ldb, float beta, float *c, int ldc)
{
    const int threads = pool.size();
    const auto part = [&](int rows0, int rows, int cols0, int cols) {
        const float *bPart = transposeB ? b + static_cast<std::int64_t>(cols0) * ldb : b + cols0;
        float *cPart = c + static_cast<std::int64_t>(rows0) * ldc + cols0;
        const float *aPart = a + static_cast<std::int64_t>(rows0) * lda;
        if (rows == 1 && transposeB) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, cols, k, alpha, bPart, ldb, aPart, 1, beta, cPart, 1);
        } else if (rows == 1) {
            cblas_sgemv(CblasRowMajor, CblasTrans, k, cols, alpha, bPart, ldb, aPart, 1, beta, cPart, 1);
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, rows, cols, k, alpha, aPart, lda,
                        bPart, ldb, beta, cPart, ldc);
        }
    };
    // Two tasks per thread, taken in turn, so that a thread the system holds back does not hold up the whole
    // product, and a whole number of rounds so that no round runs half empty. Blocks stay large (≥ 128 rows,
    // ≥ 128 columns) because each call packs its own panels of A and B.
    const int tasks = 2 * threads;
    int rowBlocks = 1;
    int columnBlocks = 1;
    if (m >= 128) {
        rowBlocks = tasks;
        while (rowBlocks > 1 && (tasks % rowBlocks != 0 || m / rowBlocks < 128))
            --rowBlocks;
        columnBlocks = std::clamp(tasks / rowBlocks, 1, std::max(1, n / 128));
    } else {
        columnBlocks = std::clamp(n / 64, 1, tasks);
    }
    const int rowsPerBlock = (m + rowBlocks - 1) / rowBlocks;
    const int colsPerBlock = (n + columnBlocks - 1) / columnBlocks;
    pool.parallelFor(static_cast<std::int64_t>(rowBlocks) * columnBlocks, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = begin; i < end; ++i) {
            const int r0 = static_cast<int>(i / columnBlocks) * rowsPerBlock;
            const int c0 = static_cast<int>(i % columnBlocks) * colsPerBlock;
            if (r0 < m && c0 < n)
                part(r0, std::min(rowsPerBlock, m - r0), c0, std::min(colsPerBlock, n - c0));
        }
    });
}

namespace {

// One row of a layer norm. Sixteen-lane partial sums: a sum in one double (a chain of dependent adds) made
// layer norm a tenth of the encoder; split over lanes the f32 sums of a row stay within 1e-6 of exact.
template <typename Out>
inline void normaliseRow(const float *x, Out *y, int width, const float *w, const float *b)
{
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < width; ++i)
        sum += x[i];
    const float m = sum / static_cast<float>(width);
    float squares = 0.0f;
#pragma omp simd reduction(+ : squares)
    for (int i = 0; i < width; ++i) {
        const float d = x[i] - m;
        squares += d * d;
    }
    const float scale = 1.0f / std::sqrt(squares / static_cast<float>(width) + 1e-5f);
    for (int i = 0; i < width; ++i)
        y[i] = productInput<Out>((x[i] - m) * scale * w[i] + b[i]);
}

__attribute__((target_clones("arch=skylake-avx512", "avx2", "default"))) void normaliseRows(const float *in, float *out, std::int64_t rows,
                                                                                           int width, const float *w, const float *b)
{
    for (std::int64_t r = 0; r < rows; ++r)
        normaliseRow(in + r * width, out + r * width, width, w, b);
}

__attribute__((target_clones("arch=skylake-avx512", "avx2", "default"))) void normaliseRows(const float *in, Bf16 *out, std::int64_t rows,
                                                                                           int width, const float *w, const float *b)
{
    for (std::int64_t r = 0; r < rows; ++r)
        normaliseRow(in + r * width, out + r * width, width, w, b);
}

} // namespace

void layerNormRows(const float *in, float *out, std::int64_t rows, int width, const LayerNormWeights &norm)
{
    normaliseRows(in, out, rows, width, norm.weight.data(), norm.bias.data());
}

template <typename Out>
void layerNorm(ThreadPool &pool, const float *in, Out *out, int rows, int width, const LayerNormWeights &norm)
{
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) {
        normaliseRows(in + begin * width, out + begin * width, end - begin, width, norm.weight.data(), norm.bias.data());
    }, std::max(1, 16384 / std::max(1, width)));
}

template void layerNorm(ThreadPool &, const float *, float *, int, int, const LayerNormWeights &);
template void layerNorm(ThreadPool &, const float *, Bf16 *, int, int, const LayerNormWeights &);

namespace {

// The int8 paths' many-row products run on our own kernels: int8 on q8_0 weights, bf16 (int8-bf16 path) or f32
// on every other type.
bool ownKernels(const Products &products)
{
    return ownVectorKernels(products.path) && products.level >= InstructionSet::Avx2;
}

void ownProduct(Products &products, const float *x, int rows, const Linear &layer, panels::Epilogue epilogue, float *y)
{
    if (layer.weight.type == WeightType::Q8_0)
        int8::product(products.pool, products.level, x, rows, layer, epilogue, y, products.int8);
    else if (products.path == ComputePath::Int8Bf16)
        bf16dot::product(products.pool, x, rows, layer, epilogue, y, products.panels, products.bf16Inputs);
    else
        floats::product(products.pool, products.level, x, rows, layer, epilogue, y, products.floats);
}

} // namespace

void linear(Products &products, const float *x, int rows, const Linear &layer, float *y, bool accumulate)
{
    if (rows <= decoding::kMaxRows) {
        decoding::linear(products.pool, products.level, x, rows, layer, y, accumulate);
        return;
    }
    ThreadPool &pool = products.pool;
    if (ownKernels(products)) {
        ownProduct(products, x, rows, layer, {false, accumulate}, y);
        return;
    }
    const float *weights = products.panels.asFloat(pool, layer);
    gemm(pool, true, rows, layer.outputs, layer.inputs, 1.0f, x, layer.inputs, weights, layer.inputs,
         accumulate ? 1.0f : 0.0f, y, layer.outputs);
    if (layer.bias.empty())
        return;
    const float *b = layer.bias.data();
    const int n = layer.outputs;
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
            float *row = y + r * n;
            for (int i = 0; i < n; ++i)
                row[i] += b[i];
        }
    }, std::max(1, 65536 / std::max(1, n)));
}

namespace {

bool onInt8Tiles(const Products &products, const Linear &layer)
{
    return products.manyRows == ManyRowKernel::Int8Tiles && layer.weight.type == WeightType::Q8_0;
}

// The bf16 path's product of many rows on int8 tiles: the bf16 rows quantized by the int8 path's quantizer
// (widened to f32 first, which is exact), the file's q8_0 blocks packed once per product as the int8 path's
// avx512 kernels take them, which is also the layout of the int8 tiles' right operands.
template <typename Out>
void int8TileProduct(Products &products, const Bf16 *x, int rows, const Linear &layer, const tiles::Epilogue &finish, Out *y)
{
    ThreadPool &pool = products.pool;
    const int inputs = layer.inputs;
    const int blocks = int8::blocksOf(inputs);
    const std::size_t rowBytes = static_cast<std::size_t>(blocks) * int8::kBlockValues;
    int8::Scratch &scratch = products.int8;
    scratch.quants.resize(static_cast<std::size_t>(rows) * rowBytes);
    scratch.scales.resize(static_cast<std::size_t>(rows) * blocks);
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) {
        thread_local AlignedVector<float> widened;
        const std::size_t count = static_cast<std::size_t>(end - begin) * inputs;
        widened.resize(count);
        const Bf16 *from = x + begin * inputs;
        for (std::size_t i = 0; i < count; ++i)
            widened[i] = toFloat(from[i]);
        int8::quantizeRows(widened.data(), static_cast<int>(end - begin), inputs, static_cast<std::size_t>(inputs), int8::ByteForm::Signed,
                           scratch.quants.data() + static_cast<std::size_t>(begin) * rowBytes, scratch.scales.data() + begin * blocks);
    }, std::max(1, 16384 / std::max(1, inputs)));
    scratch.weights.pack(pool, layer, InstructionSet::Avx512);
    tiles::productInt8(pool, products.unit, scratch.quants.data(), scratch.scales.data(), rows, scratch.weights, layer.outputs, finish, y,
                       layer.outputs);
}

// A many-row product of bf16 activations on the tiles: q8_0 weights on int8 tiles where the products ask for
// them, every other matrix on bf16 tiles over its converted panels.
template <typename Out>
void tileProduct(Products &products, const Bf16 *x, int rows, const Linear &layer, bool gelu, bool accumulate, Out *y)
{
    const tiles::Epilogue finish{layer.bias.empty() ? nullptr : layer.bias.data(), gelu, accumulate};
    if (onInt8Tiles(products, layer)) {
        int8TileProduct(products, x, rows, layer, finish, y);
        return;
    }
    std::optional<ProfiledStep> step(std::in_place, products.pool, "convert");
    const PackedWeights &packed = products.panels.asPackedBf16(products.pool, layer);
    step.emplace(products.pool, "kernel");
    tiles::product(products.pool, products.unit, x, layer.inputs, rows, tiles::PackedPanels(packed, layer.inputs, layer.outputs),
                   finish, y, layer.outputs);
}

} // namespace

void linear(Products &products, const Bf16 *x, int rows, const Linear &layer, float *y, bool accumulate)
{
    tileProduct(products, x, rows, layer, false, accumulate, y);
}

void linearGelu(Products &products, const Bf16 *x, int rows, const Linear &layer, Bf16 *y)
{
    tileProduct(products, x, rows, layer, true, false, y);
}

void normedLinears(Products &products, const float *x, int rows, const LayerNormWeights &norm, float *normed,
                   std::initializer_list<NormedProduct> outputs)
{
    const int width = outputs.begin()->layer->inputs;
    const bool fused = rows > decoding::kMaxRows && ownKernels(products)
        && std::all_of(outputs.begin(), outputs.end(), [](const NormedProduct &o) { return o.layer->weight.type == WeightType::Q8_0; });
    if (!fused) {
        layerNorm(products.pool, x, normed, rows, width, norm);
        for (const auto &o : outputs) {
            if (o.gelu)
                linearGelu(products, normed, rows, *o.layer, o.y);
            else
                linear(products, normed, rows, *o.layer, o.y);
        }
        return;
    }
    // The first product normalises and quantizes the rows as it packs its weights; the others take its rows.
    bool first = true;
    for (const auto &o : outputs) {
        int8::product(products.pool, products.level, x, rows, *o.layer, {o.gelu, false}, o.y, products.int8, {},
                      first ? int8::Rows{&norm, false} : int8::Rows{nullptr, true});
        first = false;
    }
}

void linearGelu(Products &products, const float *x, int rows, const Linear &layer, float *y)
{
    if (rows > decoding::kMaxRows && ownKernels(products)) {
        ownProduct(products, x, rows, layer, {true, false}, y);
        return;
    }
    linear(products, x, rows, layer, y);
    gelu(products.pool, y, y, static_cast<std::int64_t>(rows) * layer.outputs);
}

namespace {

// e^x for x ≤ 0 (Cephes-style polynomial, relative error about 2e-7), written so that loops over it vectorise:
// no library call, no branch.
inline float expNonPositive(float x)
{
    x = std::max(x, -87.0f);
    const auto n = static_cast<float>(static_cast<int>(x * 1.44269504f - 0.5f));   // round to nearest for x ≤ 0
    const float r = x - n * 0.693359375f + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    return p * std::bit_cast<float>((static_cast<int>(n) + 127) << 23);
}

// Exact-form GELU with erf from Abramowitz–Stegun 7.1.26 (absolute error below 1.5e-7).
inline float geluValue(float x)
{
    const float z = std::fabs(x) * 0.70710678118654752f;
    const float t = 1.0f / (1.0f + 0.3275911f * z);
    const float poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
    const float erfAbs = 1.0f - poly * expNonPositive(-z * z);
    const float erf = x < 0.0f ? -erfAbs : erfAbs;
    return 0.5f * x * (1.0f + erf);
}

__attribute__((target("avx2,fma"))) std::int64_t geluVectors(const float *in, float *out, std::int64_t count)
{
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, vectors::gelu8(_mm256_loadu_ps(in + i)));
    return i;
}

void geluRange(const float *in, float *out, std::int64_t count)
{
    static const bool wide = vectorInstructionsAvailable(InstructionSet::Avx2);
    std::int64_t i = wide ? geluVectors(in, out, count) : 0;
    for (; i < count; ++i)
        out[i] = geluValue(in[i]);
}

__attribute__((target_clones("arch=skylake-avx512", "avx2", "default"))) void geluRange(const float *in, Bf16 *out, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        out[i] = toBf16(geluValue(in[i]));
}

} // namespace

template <typename Out>
void gelu(ThreadPool &pool, const float *in, Out *out, std::int64_t count)
{
    pool.parallelFor(count, [&](std::int64_t begin, std::int64_t end) { geluRange(in + begin, out + begin, end - begin); }, 32768);
}

void geluRow(const float *in, float *out, std::int64_t count)
{
    geluRange(in, out, count);
}

template void gelu(ThreadPool &, const float *, float *, std::int64_t);
template void gelu(ThreadPool &, const float *, Bf16 *, std::int64_t);

namespace {

// Replaces the row by e^((x − max)·scale) and returns the inverse of their sum; the caller normalises.
__attribute__((target_clones("arch=skylake-avx512", "avx2", "default"))) float unnormalisedSoftmaxRow(float *row, int columns, float scale)
{
    float maximum = -std::numeric_limits<float>::infinity();
#pragma omp simd reduction(max : maximum)
    for (int i = 0; i < columns; ++i)
        maximum = std::max(maximum, row[i]);
    if (!std::isfinite(maximum)) {
        std::fill(row, row + columns, 0.0f);
        return 0.0f;
    }
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < columns; ++i) {
        row[i] = expNonPositive((row[i] - maximum) * scale);
        sum += row[i];
    }
    return 1.0f / sum;
}

void softmaxRow(float *row, int columns, float scale)
{
    const float inverse = unnormalisedSoftmaxRow(row, columns, scale);
    for (int i = 0; i < columns; ++i)
        row[i] *= inverse;
}

} // namespace

void softmaxRows(ThreadPool &pool, float *values, int rows, int columns, int stride, float scale)
{
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r)
            softmaxRow(values + r * stride, columns, scale);
    }, std::max(1, 8192 / std::max(1, columns)));
}

template <typename Out>
void attention(ThreadPool &pool, const float *q, const float *k, const float *v, Out *out, int queries, int keys,
               int width, int heads, int causalOffset)
{
    const int d = width / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    // Tasks of one head and a block of queries, each on one thread with its own score rows.
    const int blockRows = std::max(1, std::min(queries, 256));
    const int blocks = (queries + blockRows - 1) / blockRows;
    const std::int64_t tasks = static_cast<std::int64_t>(heads) * blocks;
    const bool small = static_cast<std::int64_t>(queries) * keys * width < (std::int64_t{1} << 18);   // not worth waking threads
    pool.parallelFor(tasks, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> scores;
        thread_local std::vector<float> inverses;
        thread_local std::vector<float> headOutput;   // f32 result of one head, when the output is bf16
        for (auto task = begin; task < end; ++task) {
            const int h = static_cast<int>(task / blocks);
            const int r0 = static_cast<int>(task % blocks) * blockRows;
            const int rows = std::min(blockRows, queries - r0);
            const int column = h * d;
            scores.resize(static_cast<std::size_t>(rows) * keys);
            inverses.resize(static_cast<std::size_t>(rows));
            const float *qBlock = q + static_cast<std::int64_t>(r0) * width + column;
            float *outBlock;
            int outStride = width;
            if constexpr (std::is_same_v<Out, float>) {
                outBlock = out + static_cast<std::int64_t>(r0) * width + column;
            } else {
                headOutput.resize(static_cast<std::size_t>(rows) * d);
                outBlock = headOutput.data();
                outStride = d;
            }
            if (rows == 1)
                cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, d, scale, k + column, width, qBlock, 1, 0.0f, scores.data(), 1);
            else
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, d, scale, qBlock, width, k + column, width,
                            0.0f, scores.data(), keys);
            for (int i = 0; i < rows; ++i) {
                float *row = scores.data() + static_cast<std::int64_t>(i) * keys;
                if (causalOffset >= 0) {
                    for (int j = causalOffset + r0 + i + 1; j < keys; ++j)
                        row[j] = -std::numeric_limits<float>::infinity();
                }
                inverses[static_cast<std::size_t>(i)] = unnormalisedSoftmaxRow(row, keys, 1.0f);
            }
            if (rows == 1)
                cblas_sgemv(CblasRowMajor, CblasTrans, keys, d, 1.0f, v + column, width, scores.data(), 1, 0.0f, outBlock, 1);
            else
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, d, keys, 1.0f, scores.data(), keys, v + column,
                            width, 0.0f, outBlock, outStride);
            // Normalising the d outputs of a row is cheaper than normalising its `keys` weights.
            for (int i = 0; i < rows; ++i) {
                float *o = outBlock + static_cast<std::int64_t>(i) * outStride;
                Out *target = out + static_cast<std::int64_t>(r0 + i) * width + column;
                const float inverse = inverses[static_cast<std::size_t>(i)];
                for (int c = 0; c < d; ++c)
                    target[c] = productInput<Out>(o[c] * inverse);
            }
        }
    }, small ? tasks : 1);
}

namespace {

__attribute__((target_clones("arch=skylake-avx512", "avx2", "default"))) void scaledToBf16(const float *in, float factor, Bf16 *out,
                                                                                          int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = engine::toBf16(in[i] * factor);
}

} // namespace

void splitHeads(ThreadPool &pool, std::initializer_list<HeadSplit> matrices, int rows, int width, int heads)
{
    const int d = width / heads;
    pool.parallelFor(static_cast<std::int64_t>(matrices.size()) * rows, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = begin; i < end; ++i) {
            const HeadSplit &matrix = matrices.begin()[i / rows];
            const std::int64_t r = i % rows;
            const float *row = matrix.in + r * width;
            for (int h = 0; h < heads; ++h)
                scaledToBf16(row + h * d, 1.0f, matrix.out + (static_cast<std::int64_t>(h) * rows + r) * d, d);
        }
    }, 16);
}

template void attention(ThreadPool &, const float *, const float *, const float *, float *, int, int, int, int, int);
template void attention(ThreadPool &, const float *, const float *, const float *, Bf16 *, int, int, int, int, int);

} // namespace quorvel::engine::ops
