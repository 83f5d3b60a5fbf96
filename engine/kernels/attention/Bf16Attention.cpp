#include "engine/kernels/attention/OnePassAttention.h"

#include "engine/kernels/attention/QueryTiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::engine::onepass {
namespace {

#define QUORVEL_AVX512BF16 __attribute__((target("avx2,fma,avx512f,avx512bw,avx512vl,avx512bf16")))

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// kRows queries × kKeys keys of scores and kRows × head width of results in registers, as the f32 kernel holds
// them; a vdpbf16ps takes a pair of head values (scores) or a pair of keys (results) at once, so each block costs
// half the f32 kernel's multiply instructions.
constexpr int kRows = 4;
constexpr int kKeys = 64;
constexpr int kLanes = 16;

// A pair of bf16 values as one 32-bit lane: what vdpbf16ps multiplies per lane.
using Pair = std::uint32_t;

QUORVEL_AVX512BF16 inline Pair pairOf(float first, float second)
{
    const __m128bh both = _mm_cvtneps_pbh(_mm_setr_ps(first, second, 0.0f, 0.0f));
    Pair pair;
    std::memcpy(&pair, &both, 4);
    return pair;
}

QUORVEL_AVX512BF16 inline __m512 dot(__m512 sum, Pair x, __m512i pairs)
{
    return _mm512_dpbf16_ps(sum, reinterpret_cast<__m512bh>(_mm512_set1_epi32(static_cast<int>(x))), reinterpret_cast<__m512bh>(pairs));
}

template <int D>
using Tile = tiles::Tile<kRows, D, Pair>;   // a query's row as D / 2 pairs

// One block of kKeys keys from k0: Q·Kᵀ over pairs of head values, the online softmax in f32, the weights rounded
// to pairs of keys, P·V over them. `kt` is the head's keys as [D / 2 × paddedKeys] pairs (values c and c + 1 of
// every key side by side), `vp` its values as [keys / 2 × D] pairs (value c of keys j and j + 1).
template <int D>
QUORVEL_AVX512BF16 inline __attribute__((always_inline)) void keyBlock(Tile<D> &tile, const Pair *kt, int paddedKeys, int k0, int keys,
                                                                       const Pair *vp, float scale)
{
    constexpr int R = kRows;
    constexpr int KV = kKeys / kLanes;
    constexpr int DV = D / kLanes;
    alignas(64) float p[R][kKeys];
    {
        __m512 s[R][KV];
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            #pragma GCC unroll 16
            for (int w = 0; w < KV; ++w)
                s[r][w] = _mm512_setzero_ps();
        for (int c = 0; c < D / 2; ++c) {
            __m512i kv[KV];
            #pragma GCC unroll 16
            for (int w = 0; w < KV; ++w)
                kv[w] = _mm512_loadu_si512(kt + static_cast<std::size_t>(c) * paddedKeys + k0 + w * kLanes);
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                #pragma GCC unroll 16
                for (int w = 0; w < KV; ++w)
                    s[r][w] = dot(s[r][w], tile.q[r][c], kv[w]);
            }
        }
        const __m512 factor = _mm512_set1_ps(scale);
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            #pragma GCC unroll 16
            for (int w = 0; w < KV; ++w)
                _mm512_store_ps(p[r] + w * kLanes, _mm512_mul_ps(s[r][w], factor));
    }
    alignas(64) Pair weights[R][kKeys / 2];
    __m512 o[R][DV];
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        const float rescale = tiles::exponentiate<tiles::Avx512, kKeys>(p[r], tile.limit[r] - k0, tile.maximum[r]);
        // The sum is of the weights as P·V multiplies them, rounded to bf16, so that they still sum to one.
        __m512 total = _mm512_setzero_ps();
        #pragma GCC unroll 16
        for (int w = 0; w < KV; w += 2) {
            const __m512bh rounded = _mm512_cvtne2ps_pbh(_mm512_load_ps(p[r] + (w + 1) * kLanes), _mm512_load_ps(p[r] + w * kLanes));
            // Keys 32w' … : lanes of the 512 bits are keys in order, two per 32-bit lane.
            _mm512_store_si512(weights[r] + w * kLanes / 2, reinterpret_cast<__m512i>(rounded));
            total = _mm512_dpbf16_ps(total, rounded, reinterpret_cast<__m512bh>(_mm512_set1_epi16(0x3f80)));
        }
        tile.sum[r] = tile.sum[r] * rescale + _mm512_reduce_add_ps(total);
        const __m512 factor = _mm512_set1_ps(rescale);
        #pragma GCC unroll 16
        for (int u = 0; u < DV; ++u)
            o[r][u] = _mm512_mul_ps(_mm512_load_ps(tile.o[r] + u * kLanes), factor);
    }
    const int blockPairs = (std::min(kKeys, keys - k0) + 1) / 2;
    const Pair *block = vp + static_cast<std::size_t>(k0 / 2) * D;
    for (int j = 0; j < blockPairs; ++j) {
        __m512i vv[DV];
        #pragma GCC unroll 16
        for (int u = 0; u < DV; ++u)
            vv[u] = _mm512_loadu_si512(block + static_cast<std::size_t>(j) * D + u * kLanes);
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            #pragma GCC unroll 16
            for (int u = 0; u < DV; ++u)
                o[r][u] = dot(o[r][u], weights[r][j], vv[u]);
        }
    }
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
        #pragma GCC unroll 16
        for (int u = 0; u < DV; ++u)
            _mm512_store_ps(tile.o[r] + u * kLanes, o[r][u]);
}

template <int D>
QUORVEL_AVX512BF16 void queryRows(const Pair *q, const Pair *kt, int paddedKeys, const Pair *vp, float *out, int first, int count, int keys,
                                  int width, int column, float scale, int causalOffset)
{
    tiles::walkQueries<kRows, D, kKeys>(q + column / 2, static_cast<std::size_t>(width / 2), out, first, count, keys, width, column,
                                        causalOffset, [&](Tile<D> &tile, int k0, int seen) QUORVEL_AVX512BF16 {
        keyBlock<D>(tile, kt, paddedKeys, k0, seen, vp, scale);
    });
}

// Rows of f32 as bf16 pairs, rounded to nearest even.
QUORVEL_AVX512BF16 void toPairs(const float *in, Pair *out, std::size_t values)
{
    std::size_t i = 0;
    for (; i + 32 <= values; i += 32)
        _mm512_storeu_si512(out + i / 2,
                            reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(_mm512_loadu_ps(in + i + 16), _mm512_loadu_ps(in + i))));
    for (; i < values; i += 2)
        out[i / 2] = pairOf(in[i], i + 1 < values ? in[i + 1] : 0.0f);
}

#pragma GCC diagnostic pop

using RowsKernel = void (*)(const Pair *, const Pair *, int, const Pair *, float *, int, int, int, int, int, float, int);

} // namespace

void attentionBf16(ThreadPool &pool, const float *q, const float *k, const float *v, float *out, int queries, int keys, int width,
                   int heads, int causalOffset, AlignedVector<std::uint32_t> &scratch)
{
    const int d = width / heads;
    const RowsKernel kernel = d == 64 ? &queryRows<64> : &queryRows<32>;
    // As the f32 attention lays them out, a cache line past whole blocks against L1 set conflicts; in pairs.
    const int paddedKeys = (keys + kKeys - 1) / kKeys * kKeys + 16;
    const int keyPairs = (keys + 1) / 2;
    const std::size_t keyCount = static_cast<std::size_t>(width / 2) * paddedKeys;
    const std::size_t valueCount = static_cast<std::size_t>(heads) * (keyPairs + kKeys / 2) * d;
    const std::size_t queryCount = static_cast<std::size_t>(queries) * width / 2;
    scratch.resize(keyCount + valueCount + queryCount);
    Pair *kt = scratch.data();
    Pair *vp = kt + keyCount;
    Pair *qp = vp + valueCount;
    const std::size_t headValues = static_cast<std::size_t>(keyPairs + kKeys / 2) * d;
    // Keys as [heads × d / 2 × paddedKeys] pairs of head values, zeros past the last key.
    pool.parallelFor(width / 2, [&](std::int64_t begin, std::int64_t end) {
        for (auto c = begin; c < end; ++c) {
            Pair *row = kt + static_cast<std::size_t>(c) * paddedKeys;
            for (int j = 0; j < keys; ++j) {
                const float *key = k + static_cast<std::size_t>(j) * width + 2 * c;
                row[j] = pairOf(key[0], key[1]);
            }
            std::fill(row + keys, row + paddedKeys, Pair{0});
        }
    }, 8);
    // Values as [heads × (keys / 2 + a block) × d] pairs of keys, zeros past the last key (a block's last pairs
    // are read whole).
    pool.parallelFor(heads * keyPairs, [&](std::int64_t begin, std::int64_t end) {
        for (auto task = begin; task < end; ++task) {
            const int h = static_cast<int>(task / keyPairs);
            const int j = static_cast<int>(task % keyPairs);
            const float *first = v + static_cast<std::size_t>(2 * j) * width + h * d;
            const float *second = 2 * j + 1 < keys ? first + width : nullptr;
            Pair *target = vp + h * headValues + static_cast<std::size_t>(j) * d;
            for (int c = 0; c < d; ++c)
                target[c] = pairOf(first[c], second ? second[c] : 0.0f);
        }
    }, 64);
    for (int h = 0; h < heads; ++h)
        std::fill(vp + h * headValues + static_cast<std::size_t>(keyPairs) * d, vp + (h + 1) * headValues, Pair{0});
    pool.parallelFor(queries, [&](std::int64_t begin, std::int64_t end) {
        toPairs(q + begin * width, qp + begin * width / 2, static_cast<std::size_t>(end - begin) * width);
    }, 64);
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    forEachQueryBlock(pool, heads, queries, [&](int h, int first, int count) {
        kernel(qp, kt + static_cast<std::size_t>(h) * (d / 2) * paddedKeys, paddedKeys, vp + h * headValues, out, first, count, keys, width,
               h * d, scale, causalOffset);
    });
}

} // namespace quorvel::engine::onepass
