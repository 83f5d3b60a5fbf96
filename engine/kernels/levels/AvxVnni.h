#pragma once

// The AVX-VNNI level: AVX2 with the byte products summed in one instruction.

#include "engine/kernels/levels/Avx2.h"

#define QUORVEL_AVXVNNI __attribute__((target("avx2,fma,f16c,avxvnni")))

namespace quorvel::engine::levels {

struct AvxVnni : Avx2 {
    // As Avx2::dotBytes, exactly: vpdpbusd sums the four products of a lane in int32, without saturation.
    QUORVEL_AVXVNNI static __m256i dotBytes(__m256i magnitude, __m256i x)
    {
        return _mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), magnitude, x);
    }
    // sum + the four products of each lane's unsigned and signed bytes, in int32 without saturation.
    QUORVEL_AVXVNNI static __m256i addDotBytes(__m256i sum, __m256i unsignedBytes, __m256i signedBytes)
    {
        return _mm256_dpbusd_avx_epi32(sum, unsignedBytes, signedBytes);
    }
};

} // namespace quorvel::engine::levels
