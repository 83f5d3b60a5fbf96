#include "engine/kernels/products/Int8Products.h"

#include "engine/kernels/levels/Avx512.h"
#include "engine/kernels/levels/AvxVnni.h"
#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/runtime/AlignedVector.h"
#include "engine/runtime/PassProfile.h"
#include "engine/network/TensorOps.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace quorvel::engine::int8 {
namespace {

constexpr int kQ8BlockBytes = 34;   // f16 scale, then 32 signed bytes
constexpr int kGroups = kBlockValues / 4;

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused merge operand, which it then reports as
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The generic kernel below passes vectors between functions; it is only ever inlined into the functions of its level.
#pragma GCC diagnostic ignored "-Wpsabi"

// The kernel's shape at each level, over the level's own vector operations: how many rows and weight vectors it
// keeps in registers, how the weights' bytes are stored, and how four bytes of one activation row (the same in
// every lane) and four bytes of each output's weights are added to each int32 lane (`dot`). `startSums` is
// where a block's sums begin: the offset form's correction, stored with the panel, or zero.
struct Avx512Panels : levels::Avx512 {
    static constexpr int kRows = 6;
    static constexpr int kVectors = 2;
    static constexpr ByteForm kForm = ByteForm::Offset;
    using Weights = Int;
    QUORVEL_AVX512 static Weights weights(const std::byte *p) { return loadInt(p); }
    QUORVEL_AVX512 static Int dot(Int sum, Int x, Weights w) { return addDotBytes(sum, x, w); }
    QUORVEL_AVX512 static Int startSums(const std::byte *p) { return loadInt(p); }
};

struct AvxVnniPanels : levels::AvxVnni {
    static constexpr int kRows = 4;
    static constexpr int kVectors = 2;
    static constexpr ByteForm kForm = ByteForm::Offset;
    using Weights = Int;
    QUORVEL_AVXVNNI static Weights weights(const std::byte *p) { return loadInt(p); }
    QUORVEL_AVXVNNI static Int dot(Int sum, Int x, Weights w) { return addDotBytes(sum, x, w); }
    QUORVEL_AVXVNNI static Int startSums(const std::byte *p) { return loadInt(p); }
};

// Without VNNI: the sign of each weight moved onto the activation, so that vpmaddubsw (unsigned × signed, pairs
// summed with saturation to int16) sees |w| ≤ 128 and |x| ≤ 127 and cannot saturate; vpmaddwd then sums the pairs.
// The activations are signed, so no correction.
struct Avx2Panels : levels::Avx2 {
    static constexpr int kRows = 4;
    static constexpr int kVectors = 1;   // the sign and magnitude of each weight vector take two registers
    static constexpr ByteForm kForm = ByteForm::Signed;
    struct Weights {
        __m256i sign, magnitude;
    };
    QUORVEL_AVX2 static Weights weights(const std::byte *p)
    {
        const __m256i w = loadInt(p);
        return {w, withSignOf(w, w)};
    }
    QUORVEL_AVX2 static Int dot(Int sum, Int x, const Weights &w)
    {
        __m256i result = _mm256_add_epi32(sum, dotBytes(w.magnitude, withSignOf(x, w.sign)));
        // Without this GCC regroups a block's eight additions into a tree whose partial sums do not fit in the
        // registers.
        __asm__("" : "+x"(result));
        return result;
    }
    QUORVEL_AVX2 static Int startSums(const std::byte *) { return _mm256_setzero_si256(); }
};

// R rows of quantized activations (`rowBytes` apart, `blocks` scales a row) × one panel, over the whole depth,
// finished into `to`. The R × V int32 sums of a block stay in registers across its eight groups, then are scaled
// into the R × V f32 sums, which stay in registers across all blocks.
template <class Isa, int R>
inline __attribute__((always_inline)) void panelRows(const std::int8_t *x, std::size_t rowBytes, const float *xs, int blocks,
                                                     const std::byte *panel, const panels::Destination &to)
{
    constexpr int V = Isa::kVectors;
    constexpr int outputs = V * Isa::kLanes;
    constexpr std::size_t weightBytes = static_cast<std::size_t>(outputs) * kBlockValues;
    constexpr std::size_t blockBytes = weightBytes + 8 * outputs;
    typename Isa::Float acc[R][V];
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            acc[r][v] = Isa::zero();
    for (int b = 0; b < blocks; ++b) {
        const std::byte *block = panel + static_cast<std::size_t>(b) * blockBytes;
        typename Isa::Int sum[R][V];
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            const auto start = Isa::startSums(block + weightBytes + 4 * outputs + 4 * Isa::kLanes * v);
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r)
                sum[r][v] = start;
        }
        const std::int8_t *xb = x + static_cast<std::size_t>(b) * kBlockValues;
        #pragma GCC unroll 16
        for (int g = 0; g < kGroups; ++g) {
            typename Isa::Weights w[V];
            #pragma GCC unroll 16
            for (int v = 0; v < V; ++v)
                w[v] = Isa::weights(block + static_cast<std::size_t>(g * outputs + v * Isa::kLanes) * 4);
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                const auto four = Isa::broadcast(xb + r * rowBytes + 4 * g);
                #pragma GCC unroll 16
                for (int v = 0; v < V; ++v)
                    sum[r][v] = Isa::dot(sum[r][v], four, w[v]);
            }
        }
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            const auto scale = Isa::loadFloat(block + weightBytes + 4 * Isa::kLanes * v);
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r)
                acc[r][v] = Isa::scaled(sum[r][v], Isa::times(scale, xs[static_cast<std::size_t>(r) * blocks + b]), acc[r][v]);
        }
    }
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        #pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            float *at = to.to + r * to.stride + v * Isa::kLanes;
            auto value = acc[r][v];
            if (to.bias)
                value = Isa::add(value, Isa::loadFloats(to.bias + v * Isa::kLanes));
            if (to.epilogue.gelu)
                value = Isa::gelu(value);
            else if (to.epilogue.accumulate)
                value = Isa::add(value, Isa::loadFloats(at));
            Isa::store(at, value);
        }
    }
}

template <int R>
QUORVEL_AVX512 void panelRowsAvx512(const std::int8_t *x, std::size_t rowBytes, const float *xs, int blocks, const std::byte *panel,
                                         const panels::Destination &to)
{
    panelRows<Avx512Panels, R>(x, rowBytes, xs, blocks, panel, to);
}

template <int R>
QUORVEL_AVXVNNI void panelRowsAvxVnni(const std::int8_t *x, std::size_t rowBytes, const float *xs, int blocks, const std::byte *panel,
                                           const panels::Destination &to)
{
    panelRows<AvxVnniPanels, R>(x, rowBytes, xs, blocks, panel, to);
}

template <int R>
QUORVEL_AVX2 void panelRowsAvx2(const std::int8_t *x, std::size_t rowBytes, const float *xs, int blocks, const std::byte *panel,
                                     const panels::Destination &to)
{
    panelRows<Avx2Panels, R>(x, rowBytes, xs, blocks, panel, to);
}

#pragma GCC diagnostic pop

using PanelKernel = void (*)(const std::int8_t *, std::size_t, const float *, int, const std::byte *, const panels::Destination &);

struct Kernels {
    int rows = 0;
    int panelOutputs = 0;
    ByteForm form = ByteForm::Signed;
    PanelKernel byRows[6] = {};   // for 1 … rows rows
};

const Kernels &kernelsFor(InstructionSet level)
{
    static const Kernels avx512{Avx512Panels::kRows, Avx512Panels::kVectors * Avx512Panels::kLanes, Avx512Panels::kForm,
                                {&panelRowsAvx512<1>, &panelRowsAvx512<2>, &panelRowsAvx512<3>, &panelRowsAvx512<4>,
                                 &panelRowsAvx512<5>, &panelRowsAvx512<6>}};
    static const Kernels avxVnni{AvxVnniPanels::kRows, AvxVnniPanels::kVectors * AvxVnniPanels::kLanes, AvxVnniPanels::kForm,
                                 {&panelRowsAvxVnni<1>, &panelRowsAvxVnni<2>, &panelRowsAvxVnni<3>, &panelRowsAvxVnni<4>}};
    static const Kernels avx2{Avx2Panels::kRows, Avx2Panels::kVectors * Avx2Panels::kLanes, Avx2Panels::kForm,
                              {&panelRowsAvx2<1>, &panelRowsAvx2<2>, &panelRowsAvx2<3>, &panelRowsAvx2<4>}};
    switch (level) {
    case InstructionSet::Amx:
    case InstructionSet::Avx512: return avx512;
    case InstructionSet::AvxVnni: return avxVnni;
    default: return avx2;
    }
}

float halfScale(const std::byte *block)
{
    std::uint16_t half;
    std::memcpy(&half, block, 2);
    return halfToFloat(half);
}

// Eight outputs of a layer (from `first`) into the panel's layout at `to` (their first weight byte in the panel's
// first block; `outputs` the panel's width): per block, the eight rows' 32 bytes as eight groups of four bytes
// each (a transpose of 8 × 8 int32), their sums for the offset correction, and their scales.
QUORVEL_AVX2 void packEight(const Linear &layer, int first, int blocks, int outputs, std::byte *to, std::size_t blockBytes)
{
    const std::size_t weightBytes = static_cast<std::size_t>(outputs) * kBlockValues;
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    for (int b = 0; b < blocks; ++b) {
        std::byte *block = to + static_cast<std::size_t>(b) * blockBytes;
        __m256i r[8];
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(layer.weight.row(first + i) + static_cast<std::size_t>(b) * kQ8BlockBytes + 2));
        __m256i t[8], u[8];
        #pragma GCC unroll 4
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
        }
        #pragma GCC unroll 2
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
            u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
            u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
            u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        // u[0 … 3] hold groups 0 … 3 (low halves) and 4 … 7 (high halves) of rows 0 … 3, u[4 … 7] of rows 4 … 7.
        __m256i total = _mm256_setzero_si256();
        #pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            const __m256i low = _mm256_permute2x128_si256(u[g], u[g + 4], 0x20);
            const __m256i high = _mm256_permute2x128_si256(u[g], u[g + 4], 0x31);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + static_cast<std::size_t>(g * outputs) * 4), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + static_cast<std::size_t>((g + 4) * outputs) * 4), high);
            total = _mm256_add_epi32(total, _mm256_madd_epi16(_mm256_maddubs_epi16(ones8, low), ones16));
            total = _mm256_add_epi32(total, _mm256_madd_epi16(_mm256_maddubs_epi16(ones8, high), ones16));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + weightBytes + 4 * outputs), _mm256_mullo_epi32(total, _mm256_set1_epi32(-128)));
        alignas(16) std::uint16_t halves[8];
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            std::memcpy(&halves[i], layer.weight.row(first + i) + static_cast<std::size_t>(b) * kQ8BlockBytes, 2);
        const __m128i eightHalves = _mm_load_si128(reinterpret_cast<const __m128i *>(halves));
        _mm256_storeu_ps(reinterpret_cast<float *>(block + weightBytes), _mm256_cvtph_ps(eightHalves));
    }
}

// The same one output at a time for the last panel's `count` outputs (0 … 7 of 8), the rest zero.
void packEachOf(const Linear &layer, int first, int count, int blocks, int outputs, std::byte *to, std::size_t blockBytes)
{
    const std::size_t weightBytes = static_cast<std::size_t>(outputs) * kBlockValues;
    for (int b = 0; b < blocks; ++b) {
        std::byte *block = to + static_cast<std::size_t>(b) * blockBytes;
        auto *scales = reinterpret_cast<float *>(block + weightBytes);
        auto *corrections = reinterpret_cast<std::int32_t *>(block + weightBytes + 4 * outputs);
        for (int i = 0; i < 8; ++i) {
            const std::int8_t *values = nullptr;
            if (i < count)
                values = reinterpret_cast<const std::int8_t *>(layer.weight.row(first + i) + static_cast<std::size_t>(b) * kQ8BlockBytes + 2);
            std::int32_t total = 0;
            for (int g = 0; g < kGroups; ++g) {
                std::byte *four = block + static_cast<std::size_t>(g * outputs + i) * 4;
                if (values)
                    std::memcpy(four, values + 4 * g, 4);
                else
                    std::memset(four, 0, 4);
                for (int t = 0; values && t < 4; ++t)
                    total += values[4 * g + t];
            }
            scales[i] = values ? halfScale(layer.weight.row(first + i) + static_cast<std::size_t>(b) * kQ8BlockBytes) : 0.0f;
            corrections[i] = -128 * total;
        }
    }
}

} // namespace

int kernelRows(InstructionSet level)
{
    return kernelsFor(level).rows;
}

int panelOutputs(InstructionSet level)
{
    return kernelsFor(level).panelOutputs;
}

ByteForm byteForm(InstructionSet level)
{
    return kernelsFor(level).form;
}

void kernelStep(InstructionSet level, const std::int8_t *rows, std::size_t rowBytes, const float *scales, int count, const PackedQ8 &weights,
                int p, const panels::Destination &to)
{
    kernelsFor(level).byRows[count - 1](rows, rowBytes, scales, weights.blocks(), weights.panel(p), to);
}

void PackedQ8::pack(ThreadPool &pool, const Linear &layer, InstructionSet level)
{
    reserve(layer, level);
    pool.parallelFor(m_panels, [&](std::int64_t begin, std::int64_t end) {
        for (auto p = static_cast<int>(begin); p < end; ++p)
            packPanel(layer, p);
    });
}

void PackedQ8::reserve(const Linear &layer, InstructionSet level)
{
    m_panelOutputs = int8::panelOutputs(level);
    m_panels = (layer.outputs + m_panelOutputs - 1) / m_panelOutputs;
    m_blocks = layer.inputs / kBlockValues;
    const std::size_t bytes = static_cast<std::size_t>(m_panels) * m_blocks * blockBytes();
    if (bytes > m_bytes.size())
        m_bytes.resize(bytes);
}

void PackedQ8::packPanel(const Linear &layer, int p)
{
    const int outputs = m_panelOutputs;
    std::byte *panelBytes = m_bytes.data() + static_cast<std::size_t>(p) * m_blocks * blockBytes();
    for (int o = 0; o < outputs; o += 8) {
        const int first = p * outputs + o;
        if (first + 8 <= layer.outputs)
            packEight(layer, first, m_blocks, outputs, panelBytes + 4 * o, blockBytes());
        else
            packEachOf(layer, first, std::min(8, std::max(0, layer.outputs - first)), m_blocks, outputs, panelBytes + 4 * o, blockBytes());
    }
}

void product(ThreadPool &pool, InstructionSet level, const float *x, int rows, const Linear &layer, Epilogue epilogue, float *y,
             Scratch &scratch, Split split, Rows source)
{
    if (rows <= 0)
        return;
    const Kernels &kernels = kernelsFor(level);
    const int blocks = layer.inputs / kBlockValues;
    const std::size_t rowBytes = static_cast<std::size_t>(blocks) * kBlockValues;
    // Grown only: the down-projection's rows are four times the others', and shrinking to a layer's q, k and v and
    // growing back would zero the difference on the caller's thread in every layer.
    if (!source.asBefore) {
        scratch.quants.resize(std::max(scratch.quants.size(), static_cast<std::size_t>(rows) * rowBytes));
        scratch.scales.resize(std::max(scratch.scales.size(), static_cast<std::size_t>(rows) * blocks));
    }
    PackedQ8 &packed = scratch.weights;
    packed.reserve(layer, level);

    // Quantizing the rows (layer-normed first where asked) and packing the panels in the same calls: a product
    // waits for both, and each is too short to keep eight threads busy to its end on its own.
    std::optional<ProfiledStep> step(std::in_place, pool, "quantize and pack");
    const int inputs = layer.inputs;
    const int rowsPerTask = std::max(1, 16384 / std::max(1, inputs));
    const int rowTasks = source.asBefore ? 0 : (rows + rowsPerTask - 1) / rowsPerTask;
    pool.parallelFor(rowTasks + packed.panels(), [&](std::int64_t begin, std::int64_t end) {
        thread_local AlignedVector<float> normed;
        for (auto task = static_cast<int>(begin); task < end; ++task) {
            if (task >= rowTasks) {
                packed.packPanel(layer, task - rowTasks);
                continue;
            }
            const int first = task * rowsPerTask;
            const int count = std::min(rows - first, rowsPerTask);
            const float *from = x + static_cast<std::size_t>(first) * inputs;
            if (source.norm) {
                normed.resize(static_cast<std::size_t>(count) * inputs);
                ops::layerNormRows(from, normed.data(), count, inputs, *source.norm);
                from = normed.data();
            }
            quantizeRows(from, count, inputs, static_cast<std::size_t>(inputs), kernels.form,
                         scratch.quants.data() + static_cast<std::size_t>(first) * rowBytes,
                         scratch.scales.data() + static_cast<std::size_t>(first) * blocks);
        }
    });
    step.emplace(pool, "kernel");

    panels::run(pool, rows, layer.outputs, packed.panels(), kernels.panelOutputs, kernels.rows,
                layer.bias.empty() ? nullptr : layer.bias.data(), epilogue, y, split,
                panels::FinishingStepKernel([&](int r0, int count, int p, const panels::Destination &to) {
        kernelStep(level, scratch.quants.data() + static_cast<std::size_t>(r0) * rowBytes, rowBytes,
                   scratch.scales.data() + static_cast<std::size_t>(r0) * blocks, count, packed, p, to);
    }));
}

} // namespace quorvel::engine::int8
