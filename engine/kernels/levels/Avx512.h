#pragma once

// The AVX-512 level (with VNNI): the vector operations of the kernels written in 512-bit registers.

#include "engine/kernels/VectorExp.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define QUORVEL_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512vnni")))

namespace quorvel::engine::levels {

struct Avx512 {
    using Int = __m512i;
    using Float = __m512;
    static constexpr int kLanes = 16;

    QUORVEL_AVX512 static Float zero() { return _mm512_setzero_ps(); }
    // From 64-byte aligned memory.
    QUORVEL_AVX512 static Int loadInt(const std::byte *p) { return _mm512_load_si512(p); }
    QUORVEL_AVX512 static Float loadFloat(const std::byte *p) { return _mm512_load_ps(p); }
    QUORVEL_AVX512 static Float loadFloats(const float *p) { return _mm512_loadu_ps(p); }
    QUORVEL_AVX512 static void store(float *p, Float v) { _mm512_storeu_ps(p, v); }
    QUORVEL_AVX512 static Float add(Float a, Float b) { return _mm512_add_ps(a, b); }
    QUORVEL_AVX512 static Float gelu(Float v) { return vectors::gelu16(v); }
    // The four bytes at `p` in every int32 lane.
    QUORVEL_AVX512 static Int broadcast(const std::int8_t *p)
    {
        std::int32_t four;
        std::memcpy(&four, p, 4);
        return _mm512_set1_epi32(four);
    }
    // sum + the four products of each lane's unsigned and signed bytes, in int32 without saturation.
    QUORVEL_AVX512 static Int addDotBytes(Int sum, Int unsignedBytes, Int signedBytes)
    {
        return _mm512_dpbusd_epi32(sum, unsignedBytes, signedBytes);
    }
    // acc + sums · factors, the sums converted to f32.
    QUORVEL_AVX512 static Float scaled(Int sums, Float factors, Float acc)
    {
        return _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums), factors, acc);
    }
    QUORVEL_AVX512 static Float times(Float a, float b) { return _mm512_mul_ps(a, _mm512_set1_ps(b)); }
};

} // namespace quorvel::engine::levels
