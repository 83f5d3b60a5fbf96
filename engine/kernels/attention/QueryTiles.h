#pragma once

// What the f32 and bf16 one-pass attentions share: the instructions of each level, a tile's running state, the
// online softmax's step for one query, and the walk of a block of queries over the key blocks. Only for the
// kernels of OnePassAttention.cpp and Bf16Attention.cpp, which inline all of it into functions of their level.

#include "engine/kernels/VectorExp.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quorvel::engine::onepass::tiles {

#define QUORVEL_ATTENTION_AVX2 __attribute__((target("avx2,fma")))
#define QUORVEL_ATTENTION_AVX512 __attribute__((target("avx2,fma,avx512f")))

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The generic code below passes vectors between functions; it is only ever inlined into the functions of a level.
#pragma GCC diagnostic ignored "-Wpsabi"

// The instructions of each level. A block of kKeys keys is taken kRows queries at a time: their scores
// kScoreVectors registers a query at a time, and their results as much of the head's width as kResultRegisters
// registers hold, stay in registers (32 registers at AVX-512, 16 at AVX2; the blocking measured fastest on each).
struct Avx512 {
    using Float = __m512;
    static constexpr int kLanes = 16;
    static constexpr int kRows = 4;
    static constexpr int kKeys = 64;
    static constexpr int kScoreVectors = 4;
    static constexpr int kResultRegisters = 20;
    QUORVEL_ATTENTION_AVX512 static Float zero() { return _mm512_setzero_ps(); }
    QUORVEL_ATTENTION_AVX512 static Float set(float value) { return _mm512_set1_ps(value); }
    QUORVEL_ATTENTION_AVX512 static Float load(const float *p) { return _mm512_loadu_ps(p); }
    QUORVEL_ATTENTION_AVX512 static void store(float *p, Float v) { _mm512_storeu_ps(p, v); }
    QUORVEL_ATTENTION_AVX512 static Float fmadd(Float a, Float b, Float c) { return _mm512_fmadd_ps(a, b, c); }
    QUORVEL_ATTENTION_AVX512 static Float mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
    QUORVEL_ATTENTION_AVX512 static Float add(Float a, Float b) { return _mm512_add_ps(a, b); }
    QUORVEL_ATTENTION_AVX512 static Float sub(Float a, Float b) { return _mm512_sub_ps(a, b); }
    QUORVEL_ATTENTION_AVX512 static Float max(Float a, Float b) { return _mm512_max_ps(a, b); }
    QUORVEL_ATTENTION_AVX512 static float reduceMax(Float v) { return _mm512_reduce_max_ps(v); }
    QUORVEL_ATTENTION_AVX512 static float reduceAdd(Float v) { return _mm512_reduce_add_ps(v); }
    QUORVEL_ATTENTION_AVX512 static Float exp(Float v) { return vectors::expNonPositive16(v); }
};

struct Avx2 {
    using Float = __m256;
    static constexpr int kLanes = 8;
    static constexpr int kRows = 4;
    static constexpr int kKeys = 48;
    static constexpr int kScoreVectors = 3;
    static constexpr int kResultRegisters = 12;
    QUORVEL_ATTENTION_AVX2 static Float zero() { return _mm256_setzero_ps(); }
    QUORVEL_ATTENTION_AVX2 static Float set(float value) { return _mm256_set1_ps(value); }
    QUORVEL_ATTENTION_AVX2 static Float load(const float *p) { return _mm256_loadu_ps(p); }
    QUORVEL_ATTENTION_AVX2 static void store(float *p, Float v) { _mm256_storeu_ps(p, v); }
    QUORVEL_ATTENTION_AVX2 static Float fmadd(Float a, Float b, Float c) { return _mm256_fmadd_ps(a, b, c); }
    QUORVEL_ATTENTION_AVX2 static Float mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    QUORVEL_ATTENTION_AVX2 static Float add(Float a, Float b) { return _mm256_add_ps(a, b); }
    QUORVEL_ATTENTION_AVX2 static Float sub(Float a, Float b) { return _mm256_sub_ps(a, b); }
    QUORVEL_ATTENTION_AVX2 static Float max(Float a, Float b) { return _mm256_max_ps(a, b); }
    QUORVEL_ATTENTION_AVX2 static float reduceMax(Float v)
    {
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        return _mm_cvtss_f32(_mm_max_ss(m, _mm_movehdup_ps(m)));
    }
    QUORVEL_ATTENTION_AVX2 static float reduceAdd(Float v)
    {
        __m128 m = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_add_ps(m, _mm_movehl_ps(m, m));
        return _mm_cvtss_f32(_mm_add_ss(m, _mm_movehdup_ps(m)));
    }
    QUORVEL_ATTENTION_AVX2 static Float exp(Float v) { return vectors::expNonPositive8(v); }
};

// The running state of R queries of one head: their rows of Q (f32 values or bf16 pairs), the keys each sees,
// the running maximum and sum of the online softmax and the unnormalised result.
template <int R, int D, class Query>
struct Tile {
    alignas(64) float o[R][D];
    float maximum[R];
    float sum[R];
    int limit[R];   // keys [0, limit) are seen
    const Query *q[R];
};

// The online softmax's step for one query over a block of KB scores `p` (already scaled), of which the first
// `seen` are keys the query sees: raises the running `maximum`, turns each seen score into e^(score − maximum) and
// the others into 0, and returns what the sum and the result so far are to be multiplied by (0 on the first
// block, 1 while the maximum stands). A query that sees none of the block gets zeros and 1.
template <class Isa, int KB>
inline __attribute__((always_inline)) float exponentiate(float *p, int seen, float &maximum)
{
    constexpr int KV = KB / Isa::kLanes;
    if (seen <= 0) {
        std::fill(p, p + KB, 0.0f);
        return 1.0f;
    }
    std::fill(p + std::min(seen, KB), p + KB, -std::numeric_limits<float>::infinity());
    auto largest = Isa::load(p);
    #pragma GCC unroll 16
    for (int w = 1; w < KV; ++w)
        largest = Isa::max(largest, Isa::load(p + w * Isa::kLanes));
    const float newMaximum = std::max(maximum, Isa::reduceMax(largest));
    // Once the largest score is found, most blocks keep it.
    const float rescale = newMaximum == maximum ? 1.0f : std::exp(maximum - newMaximum);
    maximum = newMaximum;
    const auto shift = Isa::set(newMaximum);
    #pragma GCC unroll 16
    for (int w = 0; w < KV; ++w)
        Isa::store(p + w * Isa::kLanes, Isa::exp(Isa::sub(Isa::load(p + w * Isa::kLanes), shift)));
    // The polynomial gives e^−87, not 0, for a masked key.
    std::fill(p + std::min(seen, KB), p + KB, 0.0f);
    return rescale;
}

// One head, queries [first, first + count) (at most 32), in tiles of R: every tile takes each block of KB keys in
// turn, `block(tile, k0, keys the tile sees)`, while the block's keys and values stay in L1; then each query's
// result, divided by its softmax sum, is written into out [queries × width] from `column`. Query i's row of the
// head starts at q + i · queryStride; with `causalOffset` ≥ 0 it sees keys 0 … causalOffset + i only.
template <int R, int D, int KB, class Query, class Block>
inline __attribute__((always_inline)) void walkQueries(const Query *q, std::size_t queryStride, float *out, int first, int count,
                                                       int keys, int width, int column, int causalOffset, Block &&block)
{
    constexpr int kMaxTiles = (32 + R - 1) / R;
    Tile<R, D, Query> tiles[kMaxTiles];
    const int tileCount = (count + R - 1) / R;
    int seen = 0;
    for (int t = 0; t < tileCount; ++t) {
        Tile<R, D, Query> &tile = tiles[t];
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const int row = first + std::min(t * R + r, count - 1);   // rows past the last repeat it and are not stored
            tile.q[r] = q + static_cast<std::size_t>(row) * queryStride;
            tile.limit[r] = causalOffset >= 0 ? std::min(keys, causalOffset + row + 1) : keys;
            tile.maximum[r] = -std::numeric_limits<float>::infinity();
            tile.sum[r] = 0.0f;
            std::fill(tile.o[r], tile.o[r] + D, 0.0f);
            seen = std::max(seen, tile.limit[r]);
        }
    }
    for (int k0 = 0; k0 < seen; k0 += KB) {
        for (int t = 0; t < tileCount; ++t) {
            const int tileSeen = *std::max_element(tiles[t].limit, tiles[t].limit + R);
            if (k0 < tileSeen)
                block(tiles[t], k0, tileSeen);
        }
    }
    for (int i = 0; i < count; ++i) {
        const Tile<R, D, Query> &tile = tiles[i / R];
        const int r = i % R;
        const float inverse = tile.sum[r] > 0.0f ? 1.0f / tile.sum[r] : 0.0f;
        float *target = out + static_cast<std::size_t>(first + i) * width + column;
        for (int c = 0; c < D; ++c)
            target[c] = tile.o[r][c] * inverse;
    }
}

#pragma GCC diagnostic pop

} // namespace quorvel::engine::onepass::tiles
