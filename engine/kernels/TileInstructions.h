#pragma once

// The tile instructions the engine's own bf16 kernels are written in, on the two units that carry them out
// (internal to the kernels' sources). Every kernel uses one configuration: all eight tiles 16 rows of 64 bytes,
// that is 16 × 16 f32 for a result, 16 rows × 32 bf16 for a left operand, and 16 pairs of rows × 16 columns
// (each pair side by side) for a right operand.

#include "engine/model/Bf16.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The AVX-512 instructions of the epilogues, the packing and the stand-in. The tile instructions themselves are
// written as assembly and need no target.
#define QUORVEL_TILE_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,f16c,fma")))
// The int8 kernel's scaling and its stand-in (vpdpbusd).
#define QUORVEL_TILE_INT8_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,f16c,fma")))

namespace quorvel::engine::tiles::detail {

inline constexpr int kTileRows = 16;
inline constexpr int kTileRowBytes = 64;
inline constexpr int kTileValues = kTileRows * kTileRowBytes / 2;   // bf16 values of an operand tile
inline constexpr int kTileCount = 8;

// The 64 bytes `ldtilecfg` reads. Reserved bytes must be zero (else the instruction faults), so the whole struct
// is value-initialised, and it is handed to the instruction as one 64-byte operand: GCC 12's _tile_loadconfig
// names only its first 8 bytes, and the optimiser may then drop or reorder the stores to the rest.
struct __attribute__((packed, aligned(64))) TileConfig {
    std::uint8_t palette = 0;
    std::uint8_t startRow = 0;
    std::uint8_t reserved[14] = {};
    std::uint16_t rowBytes[16] = {};
    std::uint8_t rows[16] = {};
};
static_assert(sizeof(TileConfig) == 64);

[[nodiscard]] inline TileConfig fullTiles()
{
    TileConfig config{};
    config.palette = 1;
    for (int t = 0; t < kTileCount; ++t) {
        config.rowBytes[t] = kTileRowBytes;
        config.rows[t] = kTileRows;
    }
    return config;
}

// The int8 kernel's configuration: results (tiles 0–3) 16 × 16 int32; left operands (4, 5) 16 rows × 32 bytes,
// one q8_0 block of 16 activation rows; right operands (6, 7) 8 rows × 64 bytes, 16 outputs × one block, four
// inputs of an output side by side. A depth of 32 makes each product one block pair, so its exact int32 sum can
// be scaled by the block's two scales.
[[nodiscard]] inline TileConfig int8Tiles()
{
    TileConfig config = fullTiles();
    config.rowBytes[4] = config.rowBytes[5] = 32;
    config.rows[6] = config.rows[7] = 8;
    return config;
}

// AMX. Every tile instruction is a compiler barrier ("memory"): GCC 12's _tile_loadd tells the compiler nothing
// about the memory it reads, so stores to a packed operand could otherwise be moved after the load.
struct MatrixUnit {
    static void configure(const TileConfig &config) { asm volatile("ldtilecfg %0" ::"m"(config) : "memory"); }
    static void release() { asm volatile("tilerelease" ::: "memory"); }
    template <int T>
    static void zero()
    {
        asm volatile("tilezero %%tmm%c0" ::"i"(T));
    }
    template <int T>
    static void load(const void *base, std::ptrdiff_t strideBytes)
    {
        asm volatile("tileloadd (%0,%1,1), %%tmm%c2" ::"r"(base), "r"(strideBytes), "i"(T) : "memory");
    }
    template <int T>
    static void store(void *base, std::ptrdiff_t strideBytes)
    {
        asm volatile("tilestored %%tmm%c2, (%0,%1,1)" ::"r"(base), "r"(strideBytes), "i"(T) : "memory");
    }
    // C += A · B
    template <int C, int A, int B>
    static void dot()
    {
        asm volatile("tdpbf16ps %%tmm%c2, %%tmm%c1, %%tmm%c0" ::"i"(C), "i"(A), "i"(B));
    }
    // C += A · B on signed bytes, int32 sums (AMX-INT8)
    template <int C, int A, int B>
    static void dotInt8()
    {
        asm volatile("tdpbssd %%tmm%c2, %%tmm%c1, %%tmm%c0" ::"i"(C), "i"(A), "i"(B));
    }
};

// The same instructions on tiles in memory, with AVX-512 BF16. It checks the configuration as the hardware
// does (an instruction without a valid configuration, or shapes other than the kernels' one, end the process
// with a message), so the kernels' addressing, shapes and configuration are tested on any AVX-512 BF16 CPU.
struct VectorStandIn {
    struct State {
        alignas(64) std::byte tiles[kTileCount][kTileRows * kTileRowBytes];
        TileConfig config;
        bool configured = false;
    };
    static State &state()
    {
        thread_local State tiles;
        return tiles;
    }
    static std::byte *tile(int t)
    {
        State &s = state();
        if (!s.configured) {
            std::fputs("tile instruction without a tile configuration\n", stderr);
            std::abort();
        }
        return s.tiles[t];
    }
    static void configure(const TileConfig &config)
    {
        const TileConfig full = fullTiles();
        const TileConfig int8 = int8Tiles();
        if (std::memcmp(&config, &full, sizeof config) != 0 && std::memcmp(&config, &int8, sizeof config) != 0) {
            std::fputs("tile configuration other than the kernels' ones\n", stderr);
            std::abort();
        }
        State &s = state();
        std::memset(s.tiles, 0, sizeof s.tiles);   // as ldtilecfg does
        s.config = config;
        s.configured = true;
    }
    static void release() { state().configured = false; }
    template <int T>
    static void zero()
    {
        std::memset(tile(T), 0, kTileRows * kTileRowBytes);
    }
    // Rows and bytes a row of tile T as configured; the rest of the tile reads as zero, as on AMX.
    template <int T>
    static void load(const void *base, std::ptrdiff_t strideBytes)
    {
        std::byte *to = tile(T);
        const TileConfig &config = state().config;
        std::memset(to, 0, kTileRows * kTileRowBytes);
        for (int r = 0; r < config.rows[T]; ++r)
            std::memcpy(to + r * kTileRowBytes, static_cast<const std::byte *>(base) + r * strideBytes, config.rowBytes[T]);
    }
    template <int T>
    static void store(void *base, std::ptrdiff_t strideBytes)
    {
        const std::byte *from = tile(T);
        const TileConfig &config = state().config;
        for (int r = 0; r < config.rows[T]; ++r)
            std::memcpy(static_cast<std::byte *>(base) + r * strideBytes, from + r * kTileRowBytes, config.rowBytes[T]);
    }
    template <int C, int A, int B>
    static void dot()
    {
        dotTiles(reinterpret_cast<float *>(tile(C)), tile(A), tile(B));
    }
    template <int C, int A, int B>
    static void dotInt8()
    {
        dotInt8Tiles(reinterpret_cast<std::int32_t *>(tile(C)), tile(A), tile(B));
    }

    // c[m][n] += Σ_k a[m][k]·b[k/4][4n + k%4] over the 32 bytes of a row of A (8 rows of B), signed × signed.
    // vpdpbusd multiplies unsigned by signed bytes: A's bytes go in offset by 128 (a + 128, flipping the sign bit),
    // and 128 · Σ_k b (per column, with the same instruction on bytes of 128) is taken off again.
    QUORVEL_TILE_INT8_TARGET static void dotInt8Tiles(std::int32_t *c, const std::byte *a, const std::byte *b)
    {
        __m512i sum[kTileRows];
        for (int m = 0; m < kTileRows; ++m)
            sum[m] = _mm512_load_si512(c + 16 * m);
        __m512i correction = _mm512_setzero_si512();
        const __m512i offset = _mm512_set1_epi32(static_cast<int>(0x80808080u));
        for (int p = 0; p < 8; ++p) {
            const __m512i row = _mm512_load_si512(b + p * kTileRowBytes);
            correction = _mm512_dpbusd_epi32(correction, offset, row);
            for (int m = 0; m < kTileRows; ++m) {
                std::int32_t quad;
                std::memcpy(&quad, a + m * kTileRowBytes + 4 * p, 4);
                sum[m] = _mm512_dpbusd_epi32(sum[m], _mm512_xor_si512(_mm512_set1_epi32(quad), offset), row);
            }
        }
        for (int m = 0; m < kTileRows; ++m)
            _mm512_store_si512(c + 16 * m, _mm512_sub_epi32(sum[m], correction));
    }

    // c[m][n] += Σ_p a[m][2p]·b[p][2n] + a[m][2p+1]·b[p][2n+1], the sixteen result rows in registers.
    QUORVEL_TILE_VECTOR_TARGET static void dotTiles(float *c, const std::byte *a, const std::byte *b)
    {
        __m512 sum[kTileRows];
        for (int m = 0; m < kTileRows; ++m)
            sum[m] = _mm512_load_ps(c + 16 * m);
        for (int p = 0; p < kTileRows; ++p) {
            const __m512i row = _mm512_load_si512(b + p * kTileRowBytes);
            for (int m = 0; m < kTileRows; ++m) {
                std::int32_t pair;
                std::memcpy(&pair, a + m * kTileRowBytes + 4 * p, 4);
                sum[m] = _mm512_dpbf16_ps(sum[m], reinterpret_cast<__m512bh>(_mm512_set1_epi32(pair)), reinterpret_cast<__m512bh>(row));
            }
        }
        for (int m = 0; m < kTileRows; ++m)
            _mm512_store_ps(c + 16 * m, sum[m]);
    }
};

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused merge operand, which it then reports as
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// 2^x for x ≤ 0, 16 at a time: a degree-5 polynomial on the fraction (relative error below 3e-6, far inside
// bf16's rounding), scaled by 2^n with vscalefps; below −126 the result is 0.
QUORVEL_TILE_VECTOR_TARGET inline __m512 exp2NonPositive(__m512 x)
{
    x = _mm512_max_ps(x, _mm512_set1_ps(-127.0f));
    const __m512 n = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 f = _mm512_sub_ps(x, n);
    __m512 p = _mm512_set1_ps(1.3333558e-3f);
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(9.6181291e-3f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(5.5504109e-2f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(2.4022651e-1f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(6.9314718e-1f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, n);
}

// Exact-form GELU, 0.5·x·(1 + erf(x/√2)), erf from Abramowitz–Stegun 7.1.26 (absolute error below 1.5e-7).
QUORVEL_TILE_VECTOR_TARGET inline __m512 gelu(__m512 x)
{
    const __m512 z = _mm512_mul_ps(_mm512_abs_ps(x), _mm512_set1_ps(0.70710678118654752f));
    const __m512 t = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(z, _mm512_set1_ps(0.3275911f), _mm512_set1_ps(1.0f)));
    __m512 poly = _mm512_set1_ps(1.061405429f);
    poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(-1.453152027f));
    poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(1.421413741f));
    poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(-0.284496736f));
    poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(0.254829592f));
    poly = _mm512_mul_ps(poly, t);
    // e^(−z²) = 2^(−z²·log2 e)
    const __m512 e = exp2NonPositive(_mm512_mul_ps(_mm512_mul_ps(z, z), _mm512_set1_ps(-1.44269504088896341f)));
    const __m512 erfAbs = _mm512_fnmadd_ps(poly, e, _mm512_set1_ps(1.0f));
    const __mmask16 negative = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_LT_OQ);
    const __m512 erf = _mm512_mask_sub_ps(erfAbs, negative, _mm512_setzero_ps(), erfAbs);
    return _mm512_mul_ps(_mm512_mul_ps(x, _mm512_set1_ps(0.5f)), _mm512_add_ps(erf, _mm512_set1_ps(1.0f)));
}

#pragma GCC diagnostic pop

// Thread-local, grow-only, 64-byte aligned scratch of one kernel buffer.
template <typename T, int Slot>
T *scratch(std::size_t count)
{
    struct Buffer {
        T *data = nullptr;
        std::size_t size = 0;
        ~Buffer() { std::free(data); }
    };
    thread_local Buffer buffer;
    if (buffer.size < count) {
        std::free(buffer.data);
        buffer.size = 0;
        const std::size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
        buffer.data = static_cast<T *>(std::aligned_alloc(64, bytes));
        if (!buffer.data)
            throw std::bad_alloc();
        buffer.size = count;
    }
    return buffer.data;
}

} // namespace quorvel::engine::tiles::detail
