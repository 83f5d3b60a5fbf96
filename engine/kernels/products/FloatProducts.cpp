#include "engine/kernels/products/FloatProducts.h"

#include "engine/kernels/packing/WeightPanels.h"

#include <immintrin.h>

#include <algorithm>
#include <new>
#include <vector>

namespace quorvel::engine::floats {
namespace {

// Rows a step: 6 × 2 sums of 32 registers at AVX-512, 4 × 2 of 16 at AVX2.
constexpr int kRowsAvx512 = 6;
constexpr int kRowsAvx2 = 4;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The generic kernel passes vectors between functions; it is only ever inlined into the functions of its level.
#pragma GCC diagnostic ignored "-Wpsabi"

// R rows of x × one panel of V vectors over all inputs; the R × V sums stay in registers. (The loops over rows
// and vectors are unrolled by pragma: unrolled later, GCC 12 keeps a copy of every sum in memory as well, stored
// at every step.)
template <int R, int V, typename Float, typename Load, typename Broadcast, typename Fmadd, typename Store>
inline __attribute__((always_inline)) void panelRows(const float *x, int inputs, const float *panel, float *out, Load load,
                                                     Broadcast broadcast, Fmadd fmadd, Store store, Float zero, int lanes)
{
    Float acc[R][V];
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            acc[r][v] = zero;
    const int width = V * lanes;
    for (int i = 0; i < inputs; ++i) {
        Float w[V];
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            w[v] = load(panel + static_cast<std::size_t>(i) * width + v * lanes);
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const Float xi = broadcast(x + static_cast<std::size_t>(r) * inputs + i);
            #pragma GCC unroll 16
            for (int v = 0; v < V; ++v)
                acc[r][v] = fmadd(xi, w[v], acc[r][v]);
        }
    }
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            store(out + r * width + v * lanes, acc[r][v]);
}

template <int R>
__attribute__((target("avx2,fma,avx512f"))) void rowsAvx512(const float *x, int inputs, const float *panel, float *out)
{
    panelRows<R, 2, __m512>(
        x, inputs, panel, out, [](const float *p) __attribute__((target("avx512f"))) { return _mm512_load_ps(p); },
        [](const float *p) __attribute__((target("avx512f"))) { return _mm512_set1_ps(*p); },
        [](__m512 a, __m512 b, __m512 c) __attribute__((target("avx512f"))) { return _mm512_fmadd_ps(a, b, c); },
        [](float *p, __m512 v) __attribute__((target("avx512f"))) { _mm512_storeu_ps(p, v); }, _mm512_setzero_ps(), 16);
}

template <int R>
__attribute__((target("avx2,fma"))) void rowsAvx2(const float *x, int inputs, const float *panel, float *out)
{
    panelRows<R, 2, __m256>(
        x, inputs, panel, out, [](const float *p) __attribute__((target("avx2"))) { return _mm256_load_ps(p); },
        [](const float *p) __attribute__((target("avx2"))) { return _mm256_broadcast_ss(p); },
        [](__m256 a, __m256 b, __m256 c) __attribute__((target("avx2,fma"))) { return _mm256_fmadd_ps(a, b, c); },
        [](float *p, __m256 v) __attribute__((target("avx2"))) { _mm256_storeu_ps(p, v); }, _mm256_setzero_ps(), 8);
}

#pragma GCC diagnostic pop

using RowsKernel = void (*)(const float *, int, const float *, float *);
constexpr RowsKernel kAvx512[kRowsAvx512] = {&rowsAvx512<1>, &rowsAvx512<2>, &rowsAvx512<3>, &rowsAvx512<4>, &rowsAvx512<5>, &rowsAvx512<6>};
constexpr RowsKernel kAvx2[kRowsAvx2] = {&rowsAvx2<1>, &rowsAvx2<2>, &rowsAvx2<3>, &rowsAvx2<4>};

} // namespace

int kernelRows(InstructionSet level)
{
    return level >= InstructionSet::Avx512 ? kRowsAvx512 : kRowsAvx2;
}

int panelOutputs(InstructionSet level)
{
    return level >= InstructionSet::Avx512 ? 32 : 16;
}

void PackedFloat::pack(ThreadPool &pool, const Linear &layer, InstructionSet level)
{
    m_panelOutputs = floats::panelOutputs(level);
    m_panels = (layer.outputs + m_panelOutputs - 1) / m_panelOutputs;
    m_inputs = layer.inputs;
    const std::size_t count = static_cast<std::size_t>(m_panels) * m_inputs * m_panelOutputs;
    if (count > m_values.size())
        m_values.resize(count);
    const int width = m_panelOutputs;
    pool.parallelFor(m_panels, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> rows;
        for (auto p = static_cast<int>(begin); p < end; ++p) {
            const int first = p * width;
            const int outputs = std::min(width, layer.outputs - first);
            rows.resize(static_cast<std::size_t>(outputs) * layer.inputs);
            rowsToFloat(layer, first, outputs, rows.data());
            float *panel = m_values.data() + static_cast<std::size_t>(p) * m_inputs * width;
            for (int i = 0; i < layer.inputs; ++i) {
                float *column = panel + static_cast<std::size_t>(i) * width;
                for (int o = 0; o < outputs; ++o)
                    column[o] = rows[static_cast<std::size_t>(o) * layer.inputs + i];
                std::fill(column + outputs, column + width, 0.0f);
            }
        }
    });
}

void product(ThreadPool &pool, InstructionSet level, const float *x, int rows, const Linear &layer, panels::Epilogue epilogue, float *y,
             PackedFloat &scratch, panels::Split split)
{
    if (rows <= 0)
        return;
    scratch.pack(pool, layer, level);
    const RowsKernel *kernels = level >= InstructionSet::Avx512 ? kAvx512 : kAvx2;
    const int inputs = layer.inputs;
    panels::run(pool, rows, layer.outputs, scratch.panels(), scratch.panelOutputs(), kernelRows(level), layer.bias.empty() ? nullptr : layer.bias.data(),
                epilogue, y, split, [&](int r0, int count, int p, float *tile) {
        kernels[count - 1](x + static_cast<std::size_t>(r0) * inputs, inputs, scratch.panel(p), tile);
    });
}

} // namespace quorvel::engine::floats
