#include "engine/kernels/attention/OnePassAttention.h"

#include "engine/kernels/attention/QueryTiles.h"

#include <algorithm>
#include <cmath>

namespace quorvel::engine::onepass {
namespace {

using tiles::Avx2;
using tiles::Avx512;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The generic kernel below passes vectors between functions; it is only ever inlined into the functions of its level.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class Isa, int D>
using Tile = tiles::Tile<Isa::kRows, D, float>;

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
        rescales[r] = tiles::exponentiate<Isa, KB>(p[r], tile.limit[r] - k0, tile.maximum[r]);
        auto total = Isa::load(p[r]);
        #pragma GCC unroll 16
        for (int w = 1; w < KV; ++w)
            total = Isa::add(total, Isa::load(p[r] + w * Isa::kLanes));
        tile.sum[r] = tile.sum[r] * rescales[r] + Isa::reduceAdd(total);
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
    tiles::walkQueries<Isa::kRows, D, Isa::kKeys>(q + column, static_cast<std::size_t>(width), out, first, count, keys, width, column,
                                                  causalOffset, [&](Tile<Isa, D> &tile, int k0, int seen) __attribute__((always_inline)) {
        keyBlock<Isa, D>(tile, kt, paddedKeys, k0, seen, v, scale);
    });
}

template <int D>
QUORVEL_ATTENTION_AVX512 void queryRowsAvx512(const float *q, const float *kt, int paddedKeys, const float *v, float *out, int first,
                                              int count, int keys, int width, int column, float scale, int causalOffset)
{
    queryBlock<Avx512, D>(q, kt, paddedKeys, v, out, first, count, keys, width, column, scale, causalOffset);
}

template <int D>
QUORVEL_ATTENTION_AVX2 void queryRowsAvx2(const float *q, const float *kt, int paddedKeys, const float *v, float *out, int first,
                                          int count, int keys, int width, int column, float scale, int causalOffset)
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
               int keys, int width, int heads, int causalOffset, AlignedVector<float> &transposed)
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
    // [heads × keys × d], a head's rows dense (strided by the whole width they too would share L1 sets). Both in
    // one call, eight key rows or sixteen values a task: each alone is too short to be worth a join of its own.
    constexpr int kKeyRows = 8, kValueRows = 16;
    const int keyTasks = (width + kKeyRows - 1) / kKeyRows;
    const int valueTasks = (keys + kValueRows - 1) / kValueRows;
    pool.parallelFor(keyTasks + valueTasks, [&](std::int64_t begin, std::int64_t end) {
        for (auto task = static_cast<int>(begin); task < end; ++task) {
            if (task < keyTasks) {
                for (int c = task * kKeyRows; c < std::min(width, (task + 1) * kKeyRows); ++c) {
                    float *row = kt + static_cast<std::size_t>(c) * paddedKeys;
                    for (int j = 0; j < keys; ++j)
                        row[j] = k[static_cast<std::size_t>(j) * width + c];
                    std::fill(row + keys, row + paddedKeys, 0.0f);
                }
                continue;
            }
            const int first = (task - keyTasks) * kValueRows;
            for (int j = first; j < std::min(keys, first + kValueRows); ++j) {
                for (int h = 0; h < heads; ++h)
                    std::copy_n(v + static_cast<std::size_t>(j) * width + h * d, d, vh + (static_cast<std::size_t>(h) * keys + j) * d);
            }
        }
    });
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
