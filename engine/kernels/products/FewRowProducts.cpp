#include "engine/kernels/products/FewRowProducts.h"

#include "engine/kernels/levels/Avx512.h"
#include "engine/kernels/levels/AvxVnni.h"
#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/kernels/packing/WeightPanels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel::engine::decoding {
namespace {

constexpr int kQ8BlockBytes = 34;   // f16 scale, then 32 signed bytes

// The activations of one product: f32 rows, and for q8_0 weights the same rows quantized per block of 32.
struct Activations {
    const float *values = nullptr;   // [rows × inputs]
    const std::int8_t *quants = nullptr;   // [rows × inputs]
    const float *scales = nullptr;   // [rows × inputs / 32]
    int rows = 0;
    int inputs = 0;
};

// Each weight is read once, row after row, from memory: asking for the bytes this far ahead keeps more of them in
// flight than the hardware's prefetcher does on its own (a q8_0 row stream on one core 9–16 → 10–23 GB/s, the
// logits' 70 MB on eight threads 1.9 → 1.0–1.3 ms). A prefetch past the end of the weights is harmless; the address
// is formed as an integer, as pointer arithmetic past the end of an object would not be.
constexpr std::uintptr_t kPrefetchAhead = 4096;

inline __attribute__((always_inline)) void prefetchAhead(const std::byte *at)
{
    _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<std::uintptr_t>(at) + kPrefetchAhead), _MM_HINT_T0);
}

float halfScale(const std::byte *block)
{
    std::uint16_t half;
    std::memcpy(&half, block, 2);
    return halfToFloat(half);
}

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused merge operand, which it then reports as
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The 256-bit q8_0 kernel passes vectors between functions; it is only ever inlined into the functions of its level.
#pragma GCC diagnostic ignored "-Wpsabi"

// ---- portable ----------------------------------------------------------------------------------------------

void q8Portable(const std::byte *row, const Activations &x, int r0, int count, float *sums)
{
    const int blocks = x.inputs / 32;
    for (int r = 0; r < count; ++r) {
        const std::int8_t *xq = x.quants + static_cast<std::size_t>(r0 + r) * x.inputs;
        const float *xs = x.scales + static_cast<std::size_t>(r0 + r) * blocks;
        float sum = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            const std::byte *block = row + static_cast<std::size_t>(b) * kQ8BlockBytes;
            std::int32_t dot = 0;
            for (int j = 0; j < 32; ++j)
                dot += static_cast<std::int32_t>(static_cast<std::int8_t>(block[2 + j])) * xq[32 * b + j];
            sum += static_cast<float>(dot) * halfScale(block) * xs[b];
        }
        sums[r] = sum;
    }
}

void floatPortable(const float *w, const Activations &x, int r0, int count, float *sums)
{
    for (int r = 0; r < count; ++r) {
        const float *xr = x.values + static_cast<std::size_t>(r0 + r) * x.inputs;
        float sum = 0.0f;
        for (int i = 0; i < x.inputs; ++i)
            sum += w[i] * xr[i];
        sums[r] = sum;
    }
}

// ---- AVX2, AVX-VNNI ----------------------------------------------------------------------------------------

using levels::Avx2;

// One output's row of q8_0 blocks against R rows, at a 256-bit level: the sign of each weight moved onto the
// activation, so that the unsigned × signed byte products see |w|. Only ever inlined into the functions of a level.
template <class Level, int R>
inline __attribute__((always_inline)) void q8Rows(const std::byte *row, const Activations &x, int r0, float *sums)
{
    const int blocks = x.inputs / 32;
    typename Level::Float acc[R];
    for (int r = 0; r < R; ++r)
        acc[r] = Level::zero();
    for (int b = 0; b < blocks; ++b) {
        const std::byte *block = row + static_cast<std::size_t>(b) * kQ8BlockBytes;
        prefetchAhead(block);
        std::uint16_t half;
        std::memcpy(&half, block, 2);
        const float scale = Level::half(half);
        const auto w = Level::loadBytes(block + 2);
        const auto magnitude = Level::withSignOf(w, w);
        for (int r = 0; r < R; ++r) {
            const std::size_t at = static_cast<std::size_t>(r0 + r) * x.inputs + 32 * static_cast<std::size_t>(b);
            const auto dot = Level::dotBytes(magnitude, Level::withSignOf(Level::loadBytes(x.quants + at), w));
            acc[r] = Level::scaled(dot, scale * x.scales[static_cast<std::size_t>(r0 + r) * blocks + b], acc[r]);
        }
    }
    for (int r = 0; r < R; ++r)
        sums[r] = Level::sum(acc[r]);
}

template <int R>
QUORVEL_AVX2 void q8RowsAvx2(const std::byte *row, const Activations &x, int r0, float *sums)
{
    q8Rows<levels::Avx2, R>(row, x, r0, sums);
}

template <int R>
QUORVEL_AVXVNNI void q8RowsAvxVnni(const std::byte *row, const Activations &x, int r0, float *sums)
{
    q8Rows<levels::AvxVnni, R>(row, x, r0, sums);
}

// f16 or f32 weights against R rows of f32, eight at a time.
template <int R, bool Half>
QUORVEL_AVX2 void floatRowsAvx2(const std::byte *row, const Activations &x, int r0, float *sums)
{
    __m256 acc[R];
    for (int r = 0; r < R; ++r)
        acc[r] = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= x.inputs; i += 8) {
        __m256 w;
        prefetchAhead(row + (Half ? 2 : 4) * static_cast<std::size_t>(i));
        if constexpr (Half)
            w = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2 * static_cast<std::size_t>(i))));
        else
            w = _mm256_loadu_ps(reinterpret_cast<const float *>(row) + i);
        for (int r = 0; r < R; ++r)
            acc[r] = _mm256_fmadd_ps(w, _mm256_loadu_ps(x.values + static_cast<std::size_t>(r0 + r) * x.inputs + i), acc[r]);
    }
    for (int r = 0; r < R; ++r) {
        float sum = Avx2::sum(acc[r]);
        const float *xr = x.values + static_cast<std::size_t>(r0 + r) * x.inputs;
        for (int k = i; k < x.inputs; ++k) {
            float value;
            if constexpr (Half) {
                std::uint16_t half;
                std::memcpy(&half, row + 2 * static_cast<std::size_t>(k), 2);
                value = _cvtsh_ss(half);
            } else {
                std::memcpy(&value, row + 4 * static_cast<std::size_t>(k), 4);
            }
            sum += value * xr[k];
        }
        sums[r] = sum;
    }
}

// ---- AVX-512 -----------------------------------------------------------------------------------------------

// Two q8_0 blocks per 512-bit step: lanes 0–7 of the int32 sums are the first block's, 8–15 the second's, each
// half scaled by its own pair of scales.
template <int R>
QUORVEL_AVX512 void q8RowsAvx512(const std::byte *row, const Activations &x, int r0, float *sums)
{
    const int blocks = x.inputs / 32;
    __m512 acc[R];
    for (int r = 0; r < R; ++r)
        acc[r] = _mm512_setzero_ps();
    int b = 0;
    for (; b + 2 <= blocks; b += 2) {
        const std::byte *first = row + static_cast<std::size_t>(b) * kQ8BlockBytes;
        const std::byte *second = first + kQ8BlockBytes;
        prefetchAhead(first);   // 68 bytes a step: two lines, so that none is passed over
        prefetchAhead(first + 64);
        std::uint16_t halves[2];
        std::memcpy(&halves[0], first, 2);
        std::memcpy(&halves[1], second, 2);
        const float scale0 = _cvtsh_ss(halves[0]);
        const float scale1 = _cvtsh_ss(halves[1]);
        const __m512i w = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + 2))),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(second + 2)), 1);
        const __mmask64 negative = _mm512_movepi8_mask(w);
        const __m512i magnitude = _mm512_abs_epi8(w);
        for (int r = 0; r < R; ++r) {
            const std::size_t at = static_cast<std::size_t>(r0 + r) * x.inputs + 32 * static_cast<std::size_t>(b);
            const __m512i xq = _mm512_loadu_si512(x.quants + at);
            const __m512i signed_ = _mm512_mask_sub_epi8(xq, negative, _mm512_setzero_si512(), xq);
            const __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), magnitude, signed_);
            const float *xs = x.scales + static_cast<std::size_t>(r0 + r) * blocks + b;
            const __m512 factor = _mm512_mask_blend_ps(0xff00, _mm512_set1_ps(scale0 * xs[0]), _mm512_set1_ps(scale1 * xs[1]));
            acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), factor, acc[r]);
        }
    }
    for (int r = 0; r < R; ++r)
        sums[r] = _mm512_reduce_add_ps(acc[r]);
    if (b < blocks) {   // an odd number of blocks: the last one in 256 bits
        const std::byte *block = row + static_cast<std::size_t>(b) * kQ8BlockBytes;
        std::uint16_t half;
        std::memcpy(&half, block, 2);
        const float scale = _cvtsh_ss(half);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 2));
        const __m256i magnitude = _mm256_sign_epi8(w, w);
        for (int r = 0; r < R; ++r) {
            const std::size_t at = static_cast<std::size_t>(r0 + r) * x.inputs + 32 * static_cast<std::size_t>(b);
            const __m256i signed_ = _mm256_sign_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(x.quants + at)), w);
            const __m256i dot = _mm256_dpbusd_epi32(_mm256_setzero_si256(), magnitude, signed_);
            sums[r] += Avx2::sum(_mm256_cvtepi32_ps(dot)) * scale * x.scales[static_cast<std::size_t>(r0 + r) * blocks + b];
        }
    }
}

template <int R, bool Half>
QUORVEL_AVX512 void floatRowsAvx512(const std::byte *row, const Activations &x, int r0, float *sums)
{
    __m512 acc[R];
    for (int r = 0; r < R; ++r)
        acc[r] = _mm512_setzero_ps();
    const int whole = x.inputs / 16 * 16;
    const auto tail = static_cast<__mmask16>((1u << (x.inputs - whole)) - 1u);
    for (int i = 0; i <= whole; i += 16) {
        const __mmask16 mask = i < whole ? static_cast<__mmask16>(0xffff) : tail;
        if (mask == 0)
            break;
        __m512 w;
        prefetchAhead(row + (Half ? 2 : 4) * static_cast<std::size_t>(i));
        if constexpr (Half)
            w = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, row + 2 * static_cast<std::size_t>(i)));
        else
            w = _mm512_maskz_loadu_ps(mask, reinterpret_cast<const float *>(row) + i);
        for (int r = 0; r < R; ++r)
            acc[r] = _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(mask, x.values + static_cast<std::size_t>(r0 + r) * x.inputs + i), acc[r]);
    }
    for (int r = 0; r < R; ++r)
        sums[r] = _mm512_reduce_add_ps(acc[r]);
}

#pragma GCC diagnostic pop

// ---- dispatch ----------------------------------------------------------------------------------------------

using RowKernel = void (*)(const std::byte *row, const Activations &x, int r0, float *sums);

struct Kernels {
    RowKernel rows[4];   // for 1 … 4 rows
};

template <template <int> class K>
constexpr Kernels kernelsOf()
{
    return {{&K<1>::run, &K<2>::run, &K<3>::run, &K<4>::run}};
}

#define QUORVEL_KERNEL(name, call)                                                                                \
    template <int R>                                                                                              \
    struct name {                                                                                                 \
        static void run(const std::byte *row, const Activations &x, int r0, float *sums) { call; }                \
    };

QUORVEL_KERNEL(Q8Avx2, (q8RowsAvx2<R>(row, x, r0, sums)))
QUORVEL_KERNEL(Q8AvxVnni, (q8RowsAvxVnni<R>(row, x, r0, sums)))
QUORVEL_KERNEL(Q8Avx512, (q8RowsAvx512<R>(row, x, r0, sums)))
QUORVEL_KERNEL(HalfAvx2, (floatRowsAvx2<R, true>(row, x, r0, sums)))
QUORVEL_KERNEL(HalfAvx512, (floatRowsAvx512<R, true>(row, x, r0, sums)))
QUORVEL_KERNEL(FloatAvx2, (floatRowsAvx2<R, false>(row, x, r0, sums)))
QUORVEL_KERNEL(FloatAvx512, (floatRowsAvx512<R, false>(row, x, r0, sums)))
QUORVEL_KERNEL(Q8Portable, (q8Portable(row, x, r0, R, sums)))
QUORVEL_KERNEL(FloatPortable, (floatPortable(reinterpret_cast<const float *>(row), x, r0, R, sums)))

#undef QUORVEL_KERNEL

const Kernels *kernelsFor(WeightType type, InstructionSet level)
{
    static constexpr Kernels q8[] = {kernelsOf<Q8Portable>(), kernelsOf<Q8Avx2>(), kernelsOf<Q8AvxVnni>(), kernelsOf<Q8Avx512>()};
    static constexpr Kernels half[] = {kernelsOf<FloatPortable>(), kernelsOf<HalfAvx2>(), kernelsOf<HalfAvx2>(), kernelsOf<HalfAvx512>()};
    static constexpr Kernels single[] = {kernelsOf<FloatPortable>(), kernelsOf<FloatAvx2>(), kernelsOf<FloatAvx2>(),
                                         kernelsOf<FloatAvx512>()};
    const auto index = static_cast<std::size_t>(std::min(level, InstructionSet::Avx512));
    switch (type) {
    case WeightType::Q8_0: return &q8[index];
    // The portable level reads f16 through the f32 kernel after converting the row (below).
    case WeightType::F16: return level == InstructionSet::Portable ? nullptr : &half[index];
    case WeightType::F32: return &single[index];
    default: return nullptr;   // converted to f32 row by row
    }
}

} // namespace

void linear(ThreadPool &pool, InstructionSet level, const float *x, int rows, const Linear &layer, float *y, bool accumulate)
{
    if (rows <= 0)
        return;
    const WeightType type = layer.weight.type;
    Activations activations{x, nullptr, nullptr, rows, layer.inputs};
    thread_local std::vector<std::int8_t> quants;
    thread_local std::vector<float> scales;
    if (type == WeightType::Q8_0) {
        quants.resize(static_cast<std::size_t>(rows) * layer.inputs);
        scales.resize(static_cast<std::size_t>(rows) * int8::blocksOf(layer.inputs));
        int8::quantizeRows(x, rows, layer.inputs, static_cast<std::size_t>(layer.inputs), int8::ByteForm::Signed, quants.data(),
                           scales.data());
        activations.quants = quants.data();
        activations.scales = scales.data();
    }
    const Kernels *direct = kernelsFor(type, level);
    const Kernels *converted = kernelsFor(WeightType::F32, level);
    const float *bias = layer.bias.empty() ? nullptr : layer.bias.data();
    const int outputs = layer.outputs;
    // Tasks of at least 16 outputs (20 KB of q8_0 weights at width 1280), about four per thread.
    const std::int64_t grain = std::max(16, outputs / (4 * pool.size()));
    pool.parallelFor(outputs, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> rowValues;
        float sums[kMaxRows];
        for (auto o = static_cast<int>(begin); o < end; ++o) {
            const std::byte *row = layer.weight.row(o);
            const Kernels *kernels = direct;
            if (!kernels) {
                rowValues.resize(static_cast<std::size_t>(layer.inputs));
                rowsToFloat(layer, o, 1, rowValues.data());
                row = reinterpret_cast<const std::byte *>(rowValues.data());
                kernels = converted;
            }
            for (int r0 = 0; r0 < rows; r0 += 4)
                kernels->rows[std::min(4, rows - r0) - 1](row, activations, r0, sums + r0);
            const float add = bias ? bias[o] : 0.0f;
            for (int r = 0; r < rows; ++r) {
                float &out = y[static_cast<std::size_t>(r) * outputs + o];
                out = accumulate ? out + sums[r] + add : sums[r] + add;
            }
        }
    }, grain);
}

} // namespace quorvel::engine::decoding
