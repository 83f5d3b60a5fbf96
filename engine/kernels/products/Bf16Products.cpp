#include "engine/kernels/products/Bf16Products.h"

#include "engine/runtime/InstructionSet.h"
#include "engine/kernels/packing/TileWeightPacking.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quorvel::engine::bf16dot {
namespace {

#define QUORVEL_AVX512BF16 __attribute__((target("avx2,fma,avx512f,avx512bw,avx512vl,avx512bf16")))

constexpr int kRows = 4;
constexpr int kVectors = bf16::kBlockOutputs / 16;

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused merge operand, which it then reports as
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// R rows of bf16 activations (`stride` values apart, pairs of inputs as one 32-bit lane) × one panel of 64 outputs
// over `pairs` pairs of inputs, into out [R × 64]. The R × 4 sums stay in registers across the whole depth; a
// step loads the pair's 64 × 2 weights once for all R rows.
template <int R>
QUORVEL_AVX512BF16 void panelRows(const Bf16 *x, std::size_t stride, int pairs, const Bf16 *panel, float *out)
{
    __m512 acc[R][kVectors];
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
        #pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v)
            acc[r][v] = _mm512_setzero_ps();
    for (int p = 0; p < pairs; ++p) {
        const Bf16 *weights = panel + static_cast<std::size_t>(p) * 2 * bf16::kBlockOutputs;
        __m512bh w[kVectors];
        #pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v)
            w[v] = reinterpret_cast<__m512bh>(_mm512_load_si512(weights + 32 * v));
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            std::int32_t two;
            std::memcpy(&two, x + r * stride + 2 * p, 4);
            const auto xr = reinterpret_cast<__m512bh>(_mm512_set1_epi32(two));
            #pragma GCC unroll 16
            for (int v = 0; v < kVectors; ++v)
                acc[r][v] = _mm512_dpbf16_ps(acc[r][v], xr, w[v]);
        }
    }
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
        #pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v)
            _mm512_storeu_ps(out + r * bf16::kBlockOutputs + 16 * v, acc[r][v]);
}

// Rows of f32 into bf16 rows of `padded` values (a multiple of 32), zeros past `inputs`, rounded to nearest even
// as toBf16 rounds.
QUORVEL_AVX512BF16 void rowsToBf16(const float *x, int inputs, int padded, Bf16 *out, std::int64_t begin, std::int64_t end)
{
    for (auto r = begin; r < end; ++r) {
        const float *row = x + r * inputs;
        Bf16 *target = out + r * padded;
        for (int i = 0; i < padded; i += 32) {
            const int low = std::clamp(inputs - i, 0, 16);
            const int high = std::clamp(inputs - i - 16, 0, 16);
            const __m512 a = _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << low) - 1), row + i);
            const __m512 b = _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << high) - 1), row + i + 16);
            _mm512_storeu_si512(target + i, reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(b, a)));
        }
    }
}

// `step` applied to twelve independent accumulators (more than latency × throughput of either instruction),
// `steps` times; returns a value depending on every accumulator, so the loop is kept. (Unrolled by pragma:
// otherwise GCC 12 keeps the accumulators in memory and the loop measures store-to-load forwarding.)
constexpr int kBareAccumulators = 12;

template <typename Step>
QUORVEL_AVX512BF16 inline __attribute__((always_inline)) float accumulatorLoop(long steps, Step step)
{
    __m512 acc[kBareAccumulators];
    #pragma GCC unroll 16
    for (int i = 0; i < kBareAccumulators; ++i)
        acc[i] = _mm512_set1_ps(static_cast<float>(i));
    for (long s = 0; s < steps; ++s) {
        #pragma GCC unroll 16
        for (int i = 0; i < kBareAccumulators; ++i)
            acc[i] = step(acc[i]);
        __asm__ volatile("" : "+v"(acc[0]), "+v"(acc[5]), "+v"(acc[11]));
    }
    __m512 total = acc[0];
    #pragma GCC unroll 16
    for (int i = 1; i < kBareAccumulators; ++i)
        total = _mm512_add_ps(total, acc[i]);
    return _mm512_reduce_add_ps(total);
}

QUORVEL_AVX512BF16 float fmaLoop(long steps)
{
    const __m512 a = _mm512_set1_ps(1.0f), b = _mm512_set1_ps(0.0f);
    return accumulatorLoop(steps, [&](__m512 acc) __attribute__((target("avx512f"))) { return _mm512_fmadd_ps(a, b, acc); });
}

#pragma GCC diagnostic pop

// One run of `loop`, in seconds.
template <typename Loop>
double timed(Loop loop, long steps, volatile float &sink)
{
    const auto start = std::chrono::steady_clock::now();
    sink = sink + loop(steps);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool measureFasterThanFloat()
{
    // 4000 steps: about 50 000 instructions of each, 20–50 µs. A vdpbf16ps does 32 multiply-adds, an FMA 16.
    constexpr long kSteps = 4000;
    volatile float sink = 0.0f;
    double bf16 = 1.0, fma = 1.0;
    for (int round = 0; round < 6; ++round) {
        bf16 = std::min(bf16, timed(&bareInstructionLoop, kSteps, sink));
        fma = std::min(fma, timed(&fmaLoop, kSteps, sink));
    }
    const double bf16Rate = 32.0 / bf16;
    const double fmaRate = 16.0 / fma;
    return bf16Rate >= 1.25 * fmaRate;
}

using PanelKernel = void (*)(const Bf16 *, std::size_t, int, const Bf16 *, float *);
constexpr PanelKernel kByRows[kRows] = {&panelRows<1>, &panelRows<2>, &panelRows<3>, &panelRows<4>};

} // namespace

bool available()
{
    static const bool has = vectorInstructionsAvailable(InstructionSet::Avx512) && __builtin_cpu_supports("avx512bf16");
    return has;
}

QUORVEL_AVX512BF16 float bareInstructionLoop(long steps)
{
    const auto a = reinterpret_cast<__m512bh>(_mm512_set1_epi16(0x3f80));
    const auto b = reinterpret_cast<__m512bh>(_mm512_set1_epi16(0x0000));
    return accumulatorLoop(steps, [&](__m512 acc) __attribute__((target("avx512f,avx512bf16"))) { return _mm512_dpbf16_ps(acc, a, b); });
}

bool fasterThanFloat()
{
    static const bool faster = available() && measureFasterThanFloat();
    return faster;
}

int kernelRows()
{
    return kRows;
}

int panelOutputs()
{
    return bf16::kBlockOutputs;
}

void product(ThreadPool &pool, const float *x, int rows, const Linear &layer, panels::Epilogue epilogue, float *y, WeightPanels &weights,
             std::vector<Bf16> &inputs, panels::Split split)
{
    if (rows <= 0)
        return;
    const PackedWeights &packed = weights.asPackedBf16(pool, layer);
    const int padded = packed.paddedInputs;
    inputs.resize(static_cast<std::size_t>(rows) * padded);
    pool.parallelFor(rows, [&](std::int64_t begin, std::int64_t end) { rowsToBf16(x, layer.inputs, padded, inputs.data(), begin, end); },
                     std::max(1, 16384 / padded));
    const std::size_t blockValues = bf16::blockValues(packed);
    const int panelCount = packed.paddedOutputs / bf16::kBlockOutputs;
    panels::run(pool, rows, layer.outputs, panelCount, bf16::kBlockOutputs, kRows, layer.bias.empty() ? nullptr : layer.bias.data(),
                epilogue, y, split, [&](int r0, int count, int p, float *tile) {
        kByRows[count - 1](inputs.data() + static_cast<std::size_t>(r0) * padded, static_cast<std::size_t>(padded), padded / 2,
                           packed.values.get() + static_cast<std::size_t>(p) * blockValues, tile);
    });
}

} // namespace quorvel::engine::bf16dot
