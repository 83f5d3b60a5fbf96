#include "engine/kernels/packing/ActivationQuantizer.h"

#include "engine/runtime/InstructionSet.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace quorvel::engine::int8 {
namespace {

// One block of 32 values, in plain C++.
inline void quantizeBlock(const float *in, int bias, std::int8_t *out, float *scale)
{
    float largest = 0.0f;
    for (int j = 0; j < kBlockValues; ++j)
        largest = std::max(largest, std::fabs(in[j]));
    // The scale and its inverse as the decoder has always computed them, so its results do not move.
    *scale = largest / 127.0f;
    const float inverse = largest > 0.0f ? 127.0f / largest : 0.0f;
    for (int j = 0; j < kBlockValues; ++j)
        out[j] = static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<int>(std::nearbyint(in[j] * inverse)) + bias));
}

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused merge operand, which it then reports as
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same with AVX-512 and AVX2, two and four vectors a block: the same scale, inverse and rounding (to nearest
// even, the default mode, as nearbyint), so every level gives the same bytes.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void quantizeBlockAvx512(const float *in, int bias, std::int8_t *out, float *scale)
{
    const __m512 a = _mm512_loadu_ps(in), b = _mm512_loadu_ps(in + 16);
    const float largest = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(a), _mm512_abs_ps(b)));
    *scale = largest / 127.0f;
    const __m512 inverse = _mm512_set1_ps(largest > 0.0f ? 127.0f / largest : 0.0f);
    const __m512i offset = _mm512_set1_epi32(bias);
    const __m512i qa = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(a, inverse)), offset);
    const __m512i qb = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(b, inverse)), offset);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm512_cvtepi32_epi8(qa));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm512_cvtepi32_epi8(qb));
}

__attribute__((target("avx2"))) void quantizeBlockAvx2(const float *in, int bias, std::int8_t *out, float *scale)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 v[4];
    __m256 largest8 = _mm256_setzero_ps();
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_loadu_ps(in + 8 * i);
        largest8 = _mm256_max_ps(largest8, _mm256_andnot_ps(sign, v[i]));
    }
    __m128 largest4 = _mm_max_ps(_mm256_castps256_ps128(largest8), _mm256_extractf128_ps(largest8, 1));
    largest4 = _mm_max_ps(largest4, _mm_movehl_ps(largest4, largest4));
    largest4 = _mm_max_ss(largest4, _mm_movehdup_ps(largest4));
    const float largest = _mm_cvtss_f32(largest4);
    *scale = largest / 127.0f;
    const __m256 inverse = _mm256_set1_ps(largest > 0.0f ? 127.0f / largest : 0.0f);
    const __m256i offset = _mm256_set1_epi32(bias);
    __m256i q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(v[i], inverse)), offset);
    // To bytes by truncation (q + bias is 0 … 255 or −127 … 127): mask, then pack without saturation.
    const __m256i low = _mm256_set1_epi32(0xff);
    const __m256i words = _mm256_packus_epi32(_mm256_and_si256(q[0], low), _mm256_and_si256(q[1], low));
    const __m256i words2 = _mm256_packus_epi32(_mm256_and_si256(q[2], low), _mm256_and_si256(q[3], low));
    const __m256i bytes = _mm256_packus_epi16(words, words2);
    // The packs interleave the 128-bit halves: dwords 0 4 1 5 2 6 3 7 hold the values in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

#pragma GCC diagnostic pop

using BlockQuantizer = void (*)(const float *, int, std::int8_t *, float *);

BlockQuantizer blockQuantizer(InstructionSet cap)
{
    switch (widestVectorInstructions(cap)) {
    case InstructionSet::Amx:
    case InstructionSet::Avx512: return &quantizeBlockAvx512;
    case InstructionSet::AvxVnni:
    case InstructionSet::Avx2: return &quantizeBlockAvx2;
    case InstructionSet::Portable: break;
    }
    return &quantizeBlock;
}

void quantizeRow(const float *row, int inputs, int bias, std::int8_t *out, float *scales, BlockQuantizer quantize)
{
    const int whole = inputs / kBlockValues;
    for (int b = 0; b < whole; ++b)
        quantize(row + b * kBlockValues, bias, out + b * kBlockValues, scales + b);
    if (whole * kBlockValues < inputs) {   // a last partial block, padded with zeros
        float values[kBlockValues] = {};
        std::copy(row + whole * kBlockValues, row + inputs, values);
        quantize(values, bias, out + whole * kBlockValues, scales + whole);
    }
}

} // namespace

void quantizeRows(const float *x, int rows, int inputs, std::size_t stride, ByteForm form, std::int8_t *quants, float *scales,
                  InstructionSet cap)
{
    const BlockQuantizer quantize = blockQuantizer(cap);
    const int blocks = blocksOf(inputs);
    const int bias = form == ByteForm::Offset ? 128 : 0;
    for (int r = 0; r < rows; ++r)
        quantizeRow(x + static_cast<std::size_t>(r) * stride, inputs, bias, quants + static_cast<std::size_t>(r) * blocks * kBlockValues,
                    scales + static_cast<std::size_t>(r) * blocks, quantize);
}

void quantizeRows(ThreadPool &pool, const float *x, int rows, int inputs, std::size_t stride, ByteForm form, std::int8_t *quants,
                  float *scales)
{
    const std::size_t rowBytes = static_cast<std::size_t>(blocksOf(inputs)) * kBlockValues;
    const std::size_t rowScales = static_cast<std::size_t>(blocksOf(inputs));
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) {
        quantizeRows(x + static_cast<std::size_t>(begin) * stride, static_cast<int>(end - begin), inputs, stride, form,
                     quants + static_cast<std::size_t>(begin) * rowBytes, scales + static_cast<std::size_t>(begin) * rowScales);
    }, std::max(1, 16384 / std::max(1, inputs)));
}

} // namespace quorvel::engine::int8
