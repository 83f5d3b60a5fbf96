// Attention on the tiles, one pass per head and block of 16 queries (declared in TileProducts.h).
#include "engine/kernels/TileInstructions.h"
#include "engine/kernels/products/TileProducts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel::engine::tiles {

using namespace detail;

namespace {

int roundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// Keys whose scores are held at once (16 queries × 256 f32 = 16 KB, their weights in bf16 8 KB: both in L1 with
// the result, 16 × 64 f32). A larger block rescales the result less often; this one keeps all of it in L1.
constexpr int kKeyBlock = 256;
// Queries of one task: its K and V (2 × 1504 keys × 64 × 2 bytes for Whisper's 1500 positions) stay in L2 for them.
constexpr int kTaskQueries = 64;

// K of one head as the right operand of Q·Kᵀ: tile (16 keys, 32 dimensions), row p holding dimensions 2p, 2p+1
// of each of the 16 keys side by side. Keys past the last are zero.
void packKeys(const Bf16 *k, int keys, int paddedKeys, int d, Bf16 *packed)
{
    const int depthSteps = d / 32;
    for (int kb = 0; kb < paddedKeys / kTileRows; ++kb) {
        for (int s = 0; s < depthSteps; ++s) {
            Bf16 *tile = packed + (static_cast<std::size_t>(kb) * depthSteps + s) * kTileValues;
            for (int n = 0; n < kTileRows; ++n) {
                const int key = kb * kTileRows + n;
                for (int p = 0; p < kTileRows; ++p) {
                    Bf16 *pair = tile + p * 32 + 2 * n;
                    if (key < keys) {
                        std::memcpy(pair, k + static_cast<std::size_t>(key) * d + s * 32 + 2 * p, 2 * sizeof(Bf16));
                    } else {
                        pair[0] = Bf16{};
                        pair[1] = Bf16{};
                    }
                }
            }
        }
    }
}

// V of one head as the right operand of P·V: tile (32 keys, 16 dimensions), row p holding keys 2p, 2p+1 of
// each of the 16 dimensions side by side.
void packValues(const Bf16 *v, int keys, int paddedKeys, int d, Bf16 *packed)
{
    const int dimensionTiles = d / kTileRows;
    for (int ks = 0; ks < paddedKeys / 32; ++ks) {
        for (int j = 0; j < dimensionTiles; ++j) {
            Bf16 *tile = packed + (static_cast<std::size_t>(ks) * dimensionTiles + j) * kTileValues;
            for (int p = 0; p < kTileRows; ++p) {
                for (int half = 0; half < 2; ++half) {
                    const int key = ks * 32 + 2 * p + half;
                    const Bf16 *row = key < keys ? v + static_cast<std::size_t>(key) * d + j * kTileRows : nullptr;
                    for (int n = 0; n < kTileRows; ++n)
                        tile[p * 32 + 2 * n + half] = row ? row[n] : Bf16{};
                }
            }
        }
    }
}

struct Head {
    const Bf16 *q;        // [queries × d]
    const Bf16 *keys;     // packed as packKeys
    const Bf16 *values;   // packed as packValues
    int queries, keyCount, paddedKeys, d;
    int causalOffset;
    float factor;         // log2(e)/√d: scores become powers of two
};

// Scores of 16 queries against `tiles` × 16 keys from key tile `firstTile`, into `scores` (row stride kKeyBlock).
template <typename Unit, int Tiles, int DepthSteps>
void scoreTiles(const Head &head, int firstTile, float *scores)
{
    Unit::template zero<0>();
    Unit::template zero<1>();
    if constexpr (Tiles == 4) {
        Unit::template zero<2>();
        Unit::template zero<3>();
    }
    const auto keyTile = [&](int t, int s) { return head.keys + (static_cast<std::size_t>(firstTile + t) * DepthSteps + s) * kTileValues; };
    constexpr std::ptrdiff_t kStride = kTileRowBytes;
    Unit::template load<6>(keyTile(0, 0), kStride);
    Unit::template dot<0, 4, 6>();
    Unit::template load<7>(keyTile(1, 0), kStride);
    Unit::template dot<1, 4, 7>();
    if constexpr (Tiles == 4) {
        Unit::template load<6>(keyTile(2, 0), kStride);
        Unit::template dot<2, 4, 6>();
        Unit::template load<7>(keyTile(3, 0), kStride);
        Unit::template dot<3, 4, 7>();
    }
    if constexpr (DepthSteps == 2) {
        Unit::template load<6>(keyTile(0, 1), kStride);
        Unit::template dot<0, 5, 6>();
        Unit::template load<7>(keyTile(1, 1), kStride);
        Unit::template dot<1, 5, 7>();
        if constexpr (Tiles == 4) {
            Unit::template load<6>(keyTile(2, 1), kStride);
            Unit::template dot<2, 5, 6>();
            Unit::template load<7>(keyTile(3, 1), kStride);
            Unit::template dot<3, 5, 7>();
        }
    }
    constexpr std::ptrdiff_t kScoreStride = kKeyBlock * sizeof(float);
    Unit::template store<0>(scores, kScoreStride);
    Unit::template store<1>(scores + kTileRows, kScoreStride);
    if constexpr (Tiles == 4) {
        Unit::template store<2>(scores + 2 * kTileRows, kScoreStride);
        Unit::template store<3>(scores + 3 * kTileRows, kScoreStride);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The online softmax of one row over one block of keys: the first `valid` of `columns` scores count, the rest
// get weight 0. Updates the row's running maximum and sum, rescales its result row, writes the weights in bf16.
QUORVEL_TILE_VECTOR_TARGET void softmaxStep(const float *scores, int columns, int valid, float factor, float &maximum, float &sum,
                                           float *result, int d, Bf16 *weights)
{
    if (valid <= 0) {
        std::fill_n(weights, columns, Bf16{});
        return;
    }
    const __m512 scale = _mm512_set1_ps(factor);
    const __m512 lowest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    __m512 maxima = lowest;
    for (int j = 0; j < valid; j += 16) {
        const auto mask = static_cast<__mmask16>(valid - j >= 16 ? 0xffffu : (1u << (valid - j)) - 1u);
        maxima = _mm512_mask_max_ps(maxima, mask, maxima, _mm512_mul_ps(_mm512_loadu_ps(scores + j), scale));
    }
    const float blockMaximum = _mm512_reduce_max_ps(maxima);
    const float newMaximum = std::max(maximum, blockMaximum);
    const float rescale = std::exp2(maximum - newMaximum);   // 0 on the first block (maximum −∞)
    const __m512 offset = _mm512_set1_ps(newMaximum);
    __m512 total = _mm512_setzero_ps();
    for (int j = 0; j < columns; j += 16) {
        const int left = valid - j;
        const auto mask = static_cast<__mmask16>(left >= 16 ? 0xffffu : left <= 0 ? 0u : (1u << left) - 1u);
        const __m512 x = _mm512_fmsub_ps(_mm512_loadu_ps(scores + j), scale, offset);
        const __m512 e = _mm512_maskz_mov_ps(mask, exp2NonPositive(x));
        total = _mm512_add_ps(total, e);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(weights + j), reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(e)));
    }
    sum = sum * rescale + _mm512_reduce_add_ps(total);
    maximum = newMaximum;
    if (rescale != 1.0f) {
        const __m512 r = _mm512_set1_ps(rescale);
        for (int c = 0; c < d; c += 16)
            _mm512_store_ps(result + c, _mm512_mul_ps(_mm512_load_ps(result + c), r));
    }
}

#pragma GCC diagnostic pop

// result (16 × d f32 in memory) += weights (16 × `columns` bf16) · V of keys firstKey …, on tiles 0 … d/16 − 1.
template <typename Unit, int DimensionTiles>
void addWeightedValues(const Head &head, int firstKey, int columns, const Bf16 *weights, float *result)
{
    const std::ptrdiff_t resultStride = static_cast<std::ptrdiff_t>(head.d) * sizeof(float);
    Unit::template load<0>(result, resultStride);
    Unit::template load<1>(result + kTileRows, resultStride);
    if constexpr (DimensionTiles == 4) {
        Unit::template load<2>(result + 2 * kTileRows, resultStride);
        Unit::template load<3>(result + 3 * kTileRows, resultStride);
    }
    for (int s = 0; s < columns / 32; ++s) {
        const Bf16 *step = head.values + (static_cast<std::size_t>(firstKey / 32 + s) * DimensionTiles) * kTileValues;
        Unit::template load<4>(weights + s * 32, kKeyBlock * sizeof(Bf16));
        Unit::template load<6>(step, kTileRowBytes);
        Unit::template dot<0, 4, 6>();
        Unit::template load<7>(step + kTileValues, kTileRowBytes);
        Unit::template dot<1, 4, 7>();
        if constexpr (DimensionTiles == 4) {
            Unit::template load<6>(step + 2 * kTileValues, kTileRowBytes);
            Unit::template dot<2, 4, 6>();
            Unit::template load<7>(step + 3 * kTileValues, kTileRowBytes);
            Unit::template dot<3, 4, 7>();
        }
    }
    Unit::template store<0>(result, resultStride);
    Unit::template store<1>(result + kTileRows, resultStride);
    if constexpr (DimensionTiles == 4) {
        Unit::template store<2>(result + 2 * kTileRows, resultStride);
        Unit::template store<3>(result + 3 * kTileRows, resultStride);
    }
}

// 16 queries from `firstQuery` (fewer at the end) against all keys; writes their rows of one head's output.
template <typename Unit, int DepthSteps>
QUORVEL_TILE_VECTOR_TARGET void attendQueries(const Head &head, int firstQuery, Bf16 *out, int width, int column)
{
    constexpr int kDimensionTiles = 2 * DepthSteps;
    const int d = head.d;
    const int rows = std::min(kTileRows, head.queries - firstQuery);
    const Bf16 *q = head.q + static_cast<std::size_t>(firstQuery) * d;
    if (rows < kTileRows) {
        Bf16 *padded = scratch<Bf16, 10>(static_cast<std::size_t>(kTileRows) * d);
        std::fill_n(padded, static_cast<std::size_t>(kTileRows) * d, Bf16{});
        std::memcpy(padded, q, static_cast<std::size_t>(rows) * d * sizeof(Bf16));
        q = padded;
    }
    float *scores = scratch<float, 11>(static_cast<std::size_t>(kTileRows) * kKeyBlock);
    Bf16 *weights = scratch<Bf16, 12>(static_cast<std::size_t>(kTileRows) * kKeyBlock);
    float *result = scratch<float, 13>(static_cast<std::size_t>(kTileRows) * d);
    std::memset(result, 0, static_cast<std::size_t>(kTileRows) * d * sizeof(float));
    float maxima[kTileRows];
    float sums[kTileRows];
    std::fill(std::begin(maxima), std::end(maxima), -std::numeric_limits<float>::infinity());
    std::fill(std::begin(sums), std::end(sums), 0.0f);

    Unit::template load<4>(q, static_cast<std::ptrdiff_t>(d) * sizeof(Bf16));
    if constexpr (DepthSteps == 2)
        Unit::template load<5>(q + 32, static_cast<std::ptrdiff_t>(d) * sizeof(Bf16));
    for (int first = 0; first < head.paddedKeys; first += kKeyBlock) {
        const int columns = std::min(kKeyBlock, head.paddedKeys - first);   // a multiple of 32
        int t = 0;
        for (; t + 4 <= columns / kTileRows; t += 4)
            scoreTiles<Unit, 4, DepthSteps>(head, first / kTileRows + t, scores + t * kTileRows);
        if (t < columns / kTileRows)
            scoreTiles<Unit, 2, DepthSteps>(head, first / kTileRows + t, scores + t * kTileRows);
        for (int i = 0; i < kTileRows; ++i) {
            int visible = head.keyCount;
            if (head.causalOffset >= 0)
                visible = std::min(visible, head.causalOffset + firstQuery + i + 1);
            softmaxStep(scores + i * kKeyBlock, columns, std::min(columns, visible - first), head.factor, maxima[i], sums[i],
                        result + i * d, d, weights + i * kKeyBlock);
        }
        // The query tiles stay loaded (tiles 4 and 5) only while no weights take tile 4: reload them after.
        addWeightedValues<Unit, kDimensionTiles>(head, first, columns, weights, result);
        Unit::template load<4>(q, static_cast<std::ptrdiff_t>(d) * sizeof(Bf16));
    }
    for (int i = 0; i < rows; ++i) {
        const __m512 inverse = _mm512_set1_ps(sums[i] > 0.0f ? 1.0f / sums[i] : 0.0f);
        Bf16 *to = out + static_cast<std::size_t>(firstQuery + i) * width + column;
        for (int c = 0; c < d; c += 16) {
            const __m512 value = _mm512_mul_ps(_mm512_load_ps(result + i * d + c), inverse);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + c), reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(value)));
        }
    }
}

template <typename Unit, int DepthSteps>
void attendTask(const Head &head, int firstQuery, int endQuery, Bf16 *out, int width, int column)
{
    Unit::configure(fullTiles());
    for (int r = firstQuery; r < endQuery; r += kTileRows)
        attendQueries<Unit, DepthSteps>(head, r, out, width, column);
    Unit::release();
}

} // namespace

bool attention(ThreadPool &pool, TileUnit unit, const Bf16 *q, const Bf16 *k, const Bf16 *v, Bf16 *out, int queries, int keys,
               int width, int heads, int causalOffset)
{
    const int d = width / heads;
    if (!attentionHeadWidth(d) || queries <= 0 || keys <= 0)
        return false;
    const int paddedKeys = roundUp(keys, 32);
    const std::size_t headValues = static_cast<std::size_t>(paddedKeys) * d;
    Bf16 *packedKeys = scratch<Bf16, 14>(headValues * heads);
    Bf16 *packedValues = scratch<Bf16, 15>(headValues * heads);
    pool.parallelFor(2 * heads, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = begin; i < end; ++i) {
            const int h = static_cast<int>(i / 2);
            const std::size_t from = static_cast<std::size_t>(h) * keys * d;
            if (i % 2 == 0)
                packKeys(k + from, keys, paddedKeys, d, packedKeys + h * headValues);
            else
                packValues(v + from, keys, paddedKeys, d, packedValues + h * headValues);
        }
    }, 1);
    const int blocks = (queries + kTaskQueries - 1) / kTaskQueries;
    const float factor = 1.44269504088896341f / std::sqrt(static_cast<float>(d));
    pool.parallelFor(static_cast<std::int64_t>(heads) * blocks, [&](std::int64_t begin, std::int64_t end) {
        for (auto task = begin; task < end; ++task) {
            const int h = static_cast<int>(task / blocks);
            const int first = static_cast<int>(task % blocks) * kTaskQueries;
            const int last = std::min(queries, first + kTaskQueries);
            const Head head{q + static_cast<std::size_t>(h) * queries * d, packedKeys + h * headValues, packedValues + h * headValues,
                            queries, keys, paddedKeys, d, causalOffset, factor};
            if (unit == TileUnit::MatrixUnit) {
                if (d == 64)
                    attendTask<MatrixUnit, 2>(head, first, last, out, width, h * d);
                else
                    attendTask<MatrixUnit, 1>(head, first, last, out, width, h * d);
            } else {
                if (d == 64)
                    attendTask<VectorStandIn, 2>(head, first, last, out, width, h * d);
                else
                    attendTask<VectorStandIn, 1>(head, first, last, out, width, h * d);
            }
        }
    }, 1);
    return true;
}

} // namespace quorvel::engine::tiles
