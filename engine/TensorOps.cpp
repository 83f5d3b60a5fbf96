#include "engine/TensorOps.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>

namespace quorvel::engine::ops {

void layerNorm(ThreadPool &pool, const float *in, float *out, int rows, int width, const LayerNormWeights &norm)
{
    const float *w = norm.weight.data();
    const float *b = norm.bias.data();
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
            const float *x = in + r * width;
            float *y = out + r * width;
            double sum = 0.0;
            for (int i = 0; i < width; ++i)
                sum += x[i];
            const double mean = sum / width;
            double squares = 0.0;
            for (int i = 0; i < width; ++i) {
                const double d = x[i] - mean;
                squares += d * d;
            }
            const auto scale = static_cast<float>(1.0 / std::sqrt(squares / width + 1e-5));
            const auto m = static_cast<float>(mean);
            for (int i = 0; i < width; ++i)
                y[i] = (x[i] - m) * scale * w[i] + b[i];
        }
    }, std::max(1, 16384 / std::max(1, width)));
}

void linear(ThreadPool &pool, const float *x, int rows, const Linear &layer, float *y, bool accumulate)
{
    const float beta = accumulate ? 1.0f : 0.0f;
    if (rows == 1) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, layer.outputs, layer.inputs, 1.0f, layer.weight.data(), layer.inputs,
                    x, 1, beta, y, 1);
    } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, layer.outputs, layer.inputs, 1.0f, x, layer.inputs,
                    layer.weight.data(), layer.inputs, beta, y, layer.outputs);
    }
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

void gelu(ThreadPool &pool, float *values, std::int64_t count)
{
    pool.parallelFor(count, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            const float x = values[i];
            values[i] = 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
        }
    }, 32768);
}

namespace {

void softmaxRow(float *row, int columns, float scale)
{
    float maximum = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < columns; ++i)
        maximum = std::max(maximum, row[i]);
    if (!std::isfinite(maximum)) {
        std::fill(row, row + columns, 0.0f);
        return;
    }
    float sum = 0.0f;
    for (int i = 0; i < columns; ++i) {
        row[i] = std::exp((row[i] - maximum) * scale);
        sum += row[i];
    }
    const float inverse = 1.0f / sum;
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

void attention(ThreadPool &pool, const float *q, const float *k, const float *v, float *out, int queries, int keys,
               int width, int heads, int causalOffset, float *scores)
{
    const int d = width / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    for (int h = 0; h < heads; ++h) {
        const int column = h * d;
        if (queries == 1) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, d, scale, k + column, width, q + column, 1, 0.0f, scores, 1);
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queries, keys, d, scale, q + column, width, k + column,
                        width, 0.0f, scores, keys);
        }
        if (causalOffset >= 0) {
            for (int i = 0; i < queries; ++i) {
                for (int j = causalOffset + i + 1; j < keys; ++j)
                    scores[static_cast<std::int64_t>(i) * keys + j] = -std::numeric_limits<float>::infinity();
            }
        }
        softmaxRows(pool, scores, queries, keys, keys);
        if (queries == 1) {
            cblas_sgemv(CblasRowMajor, CblasTrans, keys, d, 1.0f, v + column, width, scores, 1, 0.0f, out + column, 1);
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, queries, d, keys, 1.0f, scores, keys, v + column, width,
                        0.0f, out + column, width);
        }
    }
}

} // namespace quorvel::engine::ops
