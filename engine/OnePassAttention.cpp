#include "engine/OnePassAttention.h"

#include "engine/VectorExp.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::engine::onepass {
namespace {

#define QUORVEL_AVX2 __attribute__((target("avx2,fma")))
#define QUORVEL_AVX512 __attribute__((target("avx2,fma,avx512f")))

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The generic kernel below passes vectors between functions; it is only ever inlined into the functions of its level.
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
    QUORVEL_AVX512 static Float zero() { return _mm512_setzero_ps(); }
    QUORVEL_AVX512 static Float set(float value) { return _mm512_set1_ps(value); }
    QUORVEL_AVX512 static Float load(const float *p) { return _mm512_loadu_ps(p); }
    QUORVEL_AVX512 static void store(float *p, Float v) { _mm512_storeu_ps(p, v); }
    QUORVEL_AVX512 static Float fmadd(Float a, Float b, Float c) { return _mm512_fmadd_ps(a, b, c); }
    QUORVEL_AVX512 static Float mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
    QUORVEL_AVX512 static Float add(Float a, Float b) { return _mm512_add_ps(a, b); }
    QUORVEL_AVX512 static Float sub(Float a, Float b) { return _mm512_sub_ps(a, b); }
    QUORVEL_AVX512 static Float max(Float a, Float b) { return _mm512_max_ps(a, b); }
    QUORVEL_AVX512 static float reduceMax(Float v) { return _mm512_reduce_max_ps(v); }
    QUORVEL_AVX512 static float reduceAdd(Float v) { return _mm512_reduce_add_ps(v); }
    QUORVEL_AVX512 static Float exp(Float v) { return vectors::expNonPositive16(v); }
};

struct Avx2 {
    using Float = __m256;
    static constexpr int kLanes = 8;
    static constexpr int kRows = 4;
    static constexpr int kKeys = 48;
    static constexpr int kScoreVectors = 3;
    static constexpr int kResultRegisters = 12;
    QUORVEL_AVX2 static Float zero() { return _mm256_setzero_ps(); }
    QUORVEL_AVX2 static Float set(float value) { return _mm256_set1_ps(value); }
    QUORVEL_AVX2 static Float load(const float *p) { return _mm256_loadu_ps(p); }
    QUORVEL_AVX2 static void store(float *p, Float v) { _mm256_storeu_ps(p, v); }
    QUORVEL_AVX2 static Float fmadd(Float a, Float b, Float c) { return _mm256_fmadd_ps(a, b, c); }
    QUORVEL_AVX2 static Float mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    QUORVEL_AVX2 static Float add(Float a, Float b) { return _mm256_add_ps(a, b); }
    QUORVEL_AVX2 static Float sub(Float a, Float b) { return _mm256_sub_ps(a, b); }
    QUORVEL_AVX2 static Float max(Float a, Float b) { return _mm256_max_ps(a, b); }
    QUORVEL_AVX2 static float reduceMax(Float v)
    {
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        return _mm_cvtss_f32(_mm_max_ss(m, _mm_movehdup_ps(m)));
    }
    QUORVEL_AVX2 static float reduceAdd(Float v)
    {
        __m128 m = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_add_ps(m, _mm_movehl_ps(m, m));
        return _mm_cvtss_f32(_mm_add_ss(m, _mm_movehdup_ps(m)));
    }
    QUORVEL_AVX2 static Float exp(Float v) { return vectors::expNonPositive8(v); }
};

// The running state of kRows queries of one head: their rows of Q, the keys each sees, the running maximum and
// sum of the online softmax and the unnormalised result.
template <class Isa, int D>
struct Tile {
    alignas(64) float o[Isa::kRows][D];
    float maximum[Isa::kRows];
    float sum[Isa::kRows];
    int limit[Isa::kRows];   // keys [0, limit) are seen
    const float *q[Isa::kRows];
};

// One block of kKeys keys from k0 for one tile: Q·Kᵀ in registers, the online softmax, P·V added to the result,
// which is held in registers for the block. `kt` is the head's keys transposed, [D × paddedKeys], `v` its values,
// [keys × D]; `keys` the keys any query of the tile sees.
template <class Isa, int D>
inline __attribute__((always_inline)) void keyBlock(Tile<Isa, D> &tile, const float *kt, int paddedKeys, int k0, int keys,
                                                    const float *v, float scale)
{
    constexpr int R = Isa::kRows;
    constexpr int KB = Isa::kKeys;
    constexpr int KV = KB / Isa::kLanes;
    constexpr int DV = D / Isa::kLanes;
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    alignas(64) float p[R][KB];
    // Q·Kᵀ in parts of the block whose scores fit in registers (the whole block at AVX-512, a third at AVX2): the
    // softmax's fixed work per row is paid once per block, not per part.
    constexpr int SV = Isa::kScoreVectors;
    #pragma GCC unroll 2
    for (int part = 0; part < KV / SV; ++part) {
        typename Isa::Float s[R][SV];
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            #pragma GCC unroll 16
            for (int w = 0; w < SV; ++w)
                s[r][w] = Isa::zero();
        const float *kp = kt + k0 + part * SV * Isa::kLanes;
        for (int c = 0; c < D; ++c) {
            typename Isa::Float kv[SV];
            #pragma GCC unroll 16
            for (int w = 0; w < SV; ++w)
                kv[w] = Isa::load(kp + static_cast<std::size_t>(c) * paddedKeys + w * Isa::kLanes);
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                const auto qc = Isa::set(tile.q[r][c]);
                #pragma GCC unroll 16
                for (int w = 0; w < SV; ++w)
                    s[r][w] = Isa::fmadd(qc, kv[w], s[r][w]);
            }
        }
        const auto factor = Isa::set(scale);
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            #pragma GCC unroll 16
            for (int w = 0; w < SV; ++w)
                Isa::store(p[r] + (part * SV + w) * Isa::kLanes, Isa::mul(s[r][w], factor));
    }
    float rescales[R];
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        rescales[r] = 1.0f;
        const int unseen = std::max(0, tile.limit[r] - k0);   // keys from here on are masked
        if (unseen == 0) {   // this query sees none of these keys
            std::fill(p[r], p[r] + KB, 0.0f);
            continue;
        }
        std::fill(p[r] + std::min(unseen, KB), p[r] + KB, negativeInfinity);
        auto largest = Isa::load(p[r]);
        #pragma GCC unroll 16
        for (int w = 1; w < KV; ++w)
            largest = Isa::max(largest, Isa::load(p[r] + w * Isa::kLanes));
        const float newMaximum = std::max(tile.maximum[r], Isa::reduceMax(largest));
        // 0 on the first block (maximum −∞); once the largest score is found, most blocks keep it.
        const float rescale = newMaximum == tile.maximum[r] ? 1.0f : std::exp(tile.maximum[r] - newMaximum);
        tile.maximum[r] = newMaximum;
        const auto shift = Isa::set(newMaximum);
        #pragma GCC unroll 16
        for (int w = 0; w < KV; ++w)
            Isa::store(p[r] + w * Isa::kLanes, Isa::exp(Isa::sub(Isa::load(p[r] + w * Isa::kLanes), shift)));
        // The polynomial gives e^−87, not 0, for a masked key.
        std::fill(p[r] + std::min(unseen, KB), p[r] + KB, 0.0f);
        auto total = Isa::load(p[r]);
        #pragma GCC unroll 16
        for (int w = 1; w < KV; ++w)
            total = Isa::add(total, Isa::load(p[r] + w * Isa::kLanes));
        tile.sum[r] = tile.sum[r] * rescale + Isa::reduceAdd(total);
        rescales[r] = rescale;
    }
    // P·V in parts of the head's width small enough that the results of every row stay in registers beside the
    // values they take (all of them at AVX-512; a quarter of a 64-wide head at a time at AVX2).
    constexpr int parts = R * DV > 2 * Isa::kResultRegisters ? 4 : R * DV > Isa::kResultRegisters ? 2 : 1;
    constexpr int PV = DV / parts;
    const int blockKeys = std::min(KB, keys - k0);
    #pragma GCC unroll 2
    for (int part = 0; part < parts; ++part) {
        typename Isa::Float o[R][PV];
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const auto factor = Isa::set(rescales[r]);
            #pragma GCC unroll 16
            for (int u = 0; u < PV; ++u)
                o[r][u] = Isa::mul(Isa::load(tile.o[r] + (part * PV + u) * Isa::kLanes), factor);
        }
        for (int j = 0; j < blockKeys; ++j) {
            const float *vj = v + static_cast<std::size_t>(k0 + j) * D + part * PV * Isa::kLanes;
            typename Isa::Float vv[PV];
            #pragma GCC unroll 16
            for (int u = 0; u < PV; ++u)
                vv[u] = Isa::load(vj + u * Isa::kLanes);
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                const auto weight = Isa::set(p[r][j]);
                #pragma GCC unroll 16
                for (int u = 0; u < PV; ++u)
                    o[r][u] = Isa::fmadd(weight, vv[u], o[r][u]);
            }
        }
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            #pragma GCC unroll 16
            for (int u = 0; u < PV; ++u)
                Isa::store(tile.o[r] + (part * PV + u) * Isa::kLanes, o[r][u]);
    }
}

// One head, queries [first, first + count): the tiles of kRows queries take each block of keys in turn while the
// block's keys and values (2 × 16 KB at 64 keys, 2 × 12 KB at 48) stay in L1.
template <class Isa, int D>
inline __attribute__((always_inline)) void queryBlock(const float *q, const float *kt, int paddedKeys, const float *v, float *out,
                                                      int first, int count, int keys, int width, int column, float scale,
                                                      int causalOffset)
{
    constexpr int R = Isa::kRows;
    constexpr int kMaxTiles = (32 + R - 1) / R;
    Tile<Isa, D> tiles[kMaxTiles];
    const int tileCount = (count + R - 1) / R;
    int seen = 0;
    for (int t = 0; t < tileCount; ++t) {
        Tile<Isa, D> &tile = tiles[t];
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const int row = first + std::min(t * R + r, count - 1);   // rows past the last repeat it and are not stored
            tile.q[r] = q + static_cast<std::size_t>(row) * width + column;
            tile.limit[r] = causalOffset >= 0 ? std::min(keys, causalOffset + row + 1) : keys;
            tile.maximum[r] = -std::numeric_limits<float>::infinity();
            tile.sum[r] = 0.0f;
            std::fill(tile.o[r], tile.o[r] + D, 0.0f);
            seen = std::max(seen, tile.limit[r]);
        }
    }
    for (int k0 = 0; k0 < seen; k0 += Isa::kKeys) {
        for (int t = 0; t < tileCount; ++t) {
            const int tileSeen = *std::max_element(tiles[t].limit, tiles[t].limit + R);
            if (k0 < tileSeen)
                keyBlock<Isa, D>(tiles[t], kt, paddedKeys, k0, tileSeen, v, scale);
        }
    }
    for (int i = 0; i < count; ++i) {
        const Tile<Isa, D> &tile = tiles[i / R];
        const int r = i % R;
        const float inverse = tile.sum[r] > 0.0f ? 1.0f / tile.sum[r] : 0.0f;
        float *target = out + static_cast<std::size_t>(first + i) * width + column;
        for (int c = 0; c < D; ++c)
            target[c] = tile.o[r][c] * inverse;
    }
}

template <int D>
QUORVEL_AVX512 void queryRowsAvx512(const float *q, const float *kt, int paddedKeys, const float *v, float *out, int first, int count,
                                    int keys, int width, int column, float scale, int causalOffset)
{
    queryBlock<Avx512, D>(q, kt, paddedKeys, v, out, first, count, keys, width, column, scale, causalOffset);
}

template <int D>
QUORVEL_AVX2 void queryRowsAvx2(const float *q, const float *kt, int paddedKeys, const float *v, float *out, int first, int count,
                                int keys, int width, int column, float scale, int causalOffset)
{
    queryBlock<Avx2, D>(q, kt, paddedKeys, v, out, first, count, keys, width, column, scale, causalOffset);
}

#pragma GCC diagnostic pop

using RowsKernel = void (*)(const float *, const float *, int, const float *, float *, int, int, int, int, int, float, int);

} // namespace

bool handles(InstructionSet level, int headWidth)
{
    return level >= InstructionSet::Avx2 && (headWidth == 32 || headWidth == 64);
}

void attention(ThreadPool &pool, InstructionSet level, const float *q, const float *k, const float *v, float *out, int queries,
               int keys, int width, int heads, int causalOffset, std::vector<float> &transposed)
{
    const int d = width / heads;
    const bool wide = level >= InstructionSet::Avx512;
    const int keyBlock = wide ? Avx512::kKeys : Avx2::kKeys;
    const RowsKernel kernel = wide ? (d == 64 ? &queryRowsAvx512<64> : &queryRowsAvx512<32>)
                                   : (d == 64 ? &queryRowsAvx2<64> : &queryRowsAvx2<32>);
    // Rows of the transposed keys one cache line longer than whole blocks: at a stride of a multiple of 2 KB (1536
    // keys = 6 KB) the 64 rows a block reads share a few L1 sets and evict each other.
    const int paddedKeys = (keys + keyBlock - 1) / keyBlock * keyBlock + 16;
    const std::size_t keyValues = static_cast<std::size_t>(width) * paddedKeys;
    transposed.resize(keyValues + static_cast<std::size_t>(keys) * width);
    float *kt = transposed.data();
    float *vh = transposed.data() + keyValues;
    // Keys as [heads × d × paddedKeys]: row c of head h holds value c of every key, zeros past the last. Values as
    // [heads × keys × d], a head's rows dense (strided by the whole width they too would share L1 sets).
    pool.parallelFor(width, [&](std::int64_t begin, std::int64_t end) {
        for (auto c = begin; c < end; ++c) {
            float *row = kt + static_cast<std::size_t>(c) * paddedKeys;
            for (int j = 0; j < keys; ++j)
                row[j] = k[static_cast<std::size_t>(j) * width + c];
            std::fill(row + keys, row + paddedKeys, 0.0f);
        }
    }, 8);
    pool.parallelFor(keys, [&](std::int64_t begin, std::int64_t end) {
        for (auto j = begin; j < end; ++j) {
            for (int h = 0; h < heads; ++h)
                std::copy_n(v + static_cast<std::size_t>(j) * width + h * d, d, vh + (static_cast<std::size_t>(h) * keys + j) * d);
        }
    }, 16);
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    forEachQueryBlock(pool, heads, queries, [&](int h, int first, int count) {
        kernel(q, kt + static_cast<std::size_t>(h) * d * paddedKeys, paddedKeys, vh + static_cast<std::size_t>(h) * keys * d, out, first,
               count, keys, width, h * d, scale, causalOffset);
    });
}

void forEachQueryBlock(ThreadPool &pool, int heads, int queries, const std::function<void(int head, int first, int count)> &task)
{
    constexpr int perTask = 32;
    const int blocks = (queries + perTask - 1) / perTask;
    pool.parallelFor(static_cast<std::int64_t>(heads) * blocks, [&](std::int64_t begin, std::int64_t end) {
        for (auto t = begin; t < end; ++t) {
            const int first = static_cast<int>(t % blocks) * perTask;
            task(static_cast<int>(t / blocks), first, std::min(queries, first + perTask) - first);
        }
    });
}

} // namespace quorvel::engine::onepass
