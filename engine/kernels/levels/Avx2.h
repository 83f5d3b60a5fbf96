#pragma once

// The AVX2 level (with FMA and F16C) of the kernels written once for the 256-bit levels: the operations in which
// those levels differ, and every vector operation such a kernel uses, so that the kernel itself, compiled into a
// function of each level, names no instruction.

#include "engine/kernels/VectorExp.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define QUORVEL_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace quorvel::engine::levels {

struct Avx2 {
    using Int = __m256i;
    using Float = __m256;
    static constexpr int kLanes = 8;

    QUORVEL_AVX2 static Float zero() { return _mm256_setzero_ps(); }
    QUORVEL_AVX2 static float half(std::uint16_t value) { return _cvtsh_ss(value); }
    QUORVEL_AVX2 static Int loadBytes(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
    // Each byte of `x` negated where the byte of `sign` is negative, zeroed where it is zero.
    QUORVEL_AVX2 static Int withSignOf(Int x, Int sign) { return _mm256_sign_epi8(x, sign); }
    // The 32 byte products of `magnitude` (unsigned) and `x` (signed), summed four by four into eight int32
    // lanes. vpmaddubsw sums pairs into int16 with saturation, which the callers rule out: |magnitude| ≤ 128 and
    // |x| ≤ 127.
    QUORVEL_AVX2 static Int dotBytes(Int magnitude, Int x)
    {
        return _mm256_madd_epi16(_mm256_maddubs_epi16(magnitude, x), _mm256_set1_epi16(1));
    }
    // From 32-byte aligned memory.
    QUORVEL_AVX2 static Int loadInt(const std::byte *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
    QUORVEL_AVX2 static Float loadFloat(const std::byte *p) { return _mm256_load_ps(reinterpret_cast<const float *>(p)); }
    QUORVEL_AVX2 static Float loadFloats(const float *p) { return _mm256_loadu_ps(p); }
    QUORVEL_AVX2 static void store(float *p, Float v) { _mm256_storeu_ps(p, v); }
    QUORVEL_AVX2 static Float add(Float a, Float b) { return _mm256_add_ps(a, b); }
    QUORVEL_AVX2 static Float gelu(Float v) { return vectors::gelu8(v); }
    // The four bytes at `p` in every int32 lane.
    QUORVEL_AVX2 static Int broadcast(const std::int8_t *p)
    {
        std::int32_t four;
        std::memcpy(&four, p, 4);
        return _mm256_set1_epi32(four);
    }
    // acc + sums · factor, the sums converted to f32.
    QUORVEL_AVX2 static Float scaled(Int sums, float factor, Float acc)
    {
        return _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(factor), acc);
    }
    QUORVEL_AVX2 static Float scaled(Int sums, Float factors, Float acc)
    {
        return _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), factors, acc);
    }
    QUORVEL_AVX2 static Float times(Float a, float b) { return _mm256_mul_ps(a, _mm256_set1_ps(b)); }
    // The sum of the eight lanes.
    QUORVEL_AVX2 static float sum(Float v)
    {
        const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
        return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_movehdup_ps(quarter)));
    }
};

} // namespace quorvel::engine::levels
