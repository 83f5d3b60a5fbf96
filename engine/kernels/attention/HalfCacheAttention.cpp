#include "engine/kernels/attention/HalfCacheAttention.h"

#include "engine/kernels/VectorExp.h"
#include "engine/kernels/levels/Avx2.h"
#include "engine/model/WeightTypes.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvel::engine::decoding {

using levels::Avx2;

namespace {

QUORVEL_AVX2 void halvesAvx2(const float *in, std::uint16_t *out, std::int64_t count)
{
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < count; ++i)
        out[i] = _cvtss_sh(in[i], _MM_FROUND_TO_NEAREST_INT);
}

// One head of one query: scores over all keys, softmax, the weighted sum of the values.
QUORVEL_AVX2 void headAvx2(const float *q, const std::uint16_t *k, const std::uint16_t *v, float *out, int keys, int width, int d,
                           float scale, float *scores)
{
    // Four keys at a time: four independent chains of multiply-adds instead of one.
    float maximum = -std::numeric_limits<float>::infinity();
    int j = 0;
    for (; j + 4 <= keys; j += 4) {
        const std::uint16_t *key = k + static_cast<std::size_t>(j) * width;
        __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        int c = 0;
        for (; c + 8 <= d; c += 8) {
            const __m256 query = _mm256_loadu_ps(q + c);
            for (int i = 0; i < 4; ++i)
                acc[i] = _mm256_fmadd_ps(query, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(key + i * width + c))), acc[i]);
        }
        for (int i = 0; i < 4; ++i) {
            float sum = Avx2::sum(acc[i]);
            for (int rest = c; rest < d; ++rest)
                sum += q[rest] * _cvtsh_ss(key[i * width + rest]);
            scores[j + i] = sum * scale;
            maximum = std::max(maximum, scores[j + i]);
        }
    }
    for (; j < keys; ++j) {
        const std::uint16_t *key = k + static_cast<std::size_t>(j) * width;
        float sum = 0.0f;
        for (int c = 0; c < d; ++c)
            sum += q[c] * _cvtsh_ss(key[c]);
        scores[j] = sum * scale;
        maximum = std::max(maximum, scores[j]);
    }
    __m256 totals = _mm256_setzero_ps();
    j = 0;
    for (; j + 8 <= keys; j += 8) {
        const __m256 e = vectors::expNonPositive8(_mm256_sub_ps(_mm256_loadu_ps(scores + j), _mm256_set1_ps(maximum)));
        _mm256_storeu_ps(scores + j, e);
        totals = _mm256_add_ps(totals, e);
    }
    float total = Avx2::sum(totals);
    for (; j < keys; ++j) {
        scores[j] = std::exp(scores[j] - maximum);
        total += scores[j];
    }
    const float inverse = 1.0f / total;
    if (d == 64) {   // every published model's head: eight running sums, one per 8 dimensions, side by side
        __m256 acc[8];
        for (auto &a : acc)
            a = _mm256_setzero_ps();
        for (int key = 0; key < keys; ++key) {
            const __m256 weight = _mm256_set1_ps(scores[key]);
            const std::uint16_t *row = v + static_cast<std::size_t>(key) * width;
            for (int t = 0; t < 8; ++t)
                acc[t] = _mm256_fmadd_ps(weight, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 8 * t))), acc[t]);
        }
        for (int t = 0; t < 8; ++t)
            _mm256_storeu_ps(out + 8 * t, _mm256_mul_ps(acc[t], _mm256_set1_ps(inverse)));
        return;
    }
    int c = 0;
    for (; c + 8 <= d; c += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (int key = 0; key < keys; ++key)
            acc = _mm256_fmadd_ps(_mm256_set1_ps(scores[key]),
                                  _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v + static_cast<std::size_t>(key) * width + c))), acc);
        _mm256_storeu_ps(out + c, _mm256_mul_ps(acc, _mm256_set1_ps(inverse)));
    }
    for (; c < d; ++c) {
        float sum = 0.0f;
        for (int key = 0; key < keys; ++key)
            sum += scores[key] * _cvtsh_ss(v[static_cast<std::size_t>(key) * width + c]);
        out[c] = sum * inverse;
    }
}

void headPortable(const float *q, const std::uint16_t *k, const std::uint16_t *v, float *out, int keys, int width, int d, float scale,
                  float *scores)
{
    float maximum = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < keys; ++j) {
        float sum = 0.0f;
        for (int c = 0; c < d; ++c)
            sum += q[c] * halfToFloat(k[static_cast<std::size_t>(j) * width + c]);
        scores[j] = sum * scale;
        maximum = std::max(maximum, scores[j]);
    }
    float total = 0.0f;
    for (int j = 0; j < keys; ++j) {
        scores[j] = std::exp(scores[j] - maximum);
        total += scores[j];
    }
    for (int c = 0; c < d; ++c) {
        float sum = 0.0f;
        for (int j = 0; j < keys; ++j)
            sum += scores[j] * halfToFloat(v[static_cast<std::size_t>(j) * width + c]);
        out[c] = sum / total;
    }
}

} // namespace

void toHalves(ThreadPool &pool, const float *in, std::uint16_t *out, std::size_t count)
{
    static const bool fast = vectorInstructionsAvailable(InstructionSet::Avx2);
    pool.parallelFor(static_cast<std::int64_t>(count), [&](std::int64_t begin, std::int64_t end) {
        if (fast) {
            halvesAvx2(in + begin, out + begin, end - begin);
            return;
        }
        for (auto i = begin; i < end; ++i)
            out[i] = floatToHalf(in[i]);
    }, 65536);
}

void attentionOverHalves(ThreadPool &pool, InstructionSet level, const float *q, const std::uint16_t *k, const std::uint16_t *v,
                         float *out, int queries, int keys, int width, int heads)
{
    const int d = width / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    pool.parallelFor(static_cast<std::int64_t>(queries) * heads, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> scores;
        scores.resize(static_cast<std::size_t>(keys));
        for (auto task = begin; task < end; ++task) {
            const auto query = static_cast<int>(task / heads);
            const auto h = static_cast<int>(task % heads);
            const float *qh = q + static_cast<std::size_t>(query) * width + h * d;
            float *oh = out + static_cast<std::size_t>(query) * width + h * d;
            if (level == InstructionSet::Portable)
                headPortable(qh, k + h * d, v + h * d, oh, keys, width, d, scale, scores.data());
            else
                headAvx2(qh, k + h * d, v + h * d, oh, keys, width, d, scale, scores.data());
        }
    });
}

} // namespace quorvel::engine::decoding
