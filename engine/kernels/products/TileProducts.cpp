#include "engine/kernels/products/TileProducts.h"

#include "engine/kernels/packing/TileWeightPacking.h"
#include "engine/kernels/TileInstructions.h"
#include "engine/model/WeightTypes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>

namespace quorvel::engine::tiles {

using namespace detail;

namespace {

int roundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

int ceilDiv(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

// Values of one 32-input step of a panel: 16 rows of 64 outputs × 2.
constexpr int kStepValues = kPanelDepth * kPanelOutputs;
// Rows of a product the kernel computes at a time: two row tiles, each multiplied by two column tiles.
constexpr int kBlockRows = 2 * kTileRows;
constexpr int kBlockColumns = 2 * kTileRows;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Writes 32 inputs of one output (16 pairs, one per 32-bit lane) into the 16 rows of a panel's step.
QUORVEL_TILE_VECTOR_TARGET inline void scatterPairs(Bf16 *step, int output, __m512i pairs)
{
    const __m512i rows = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                            _mm512_set1_epi32(kPanelOutputs));
    _mm512_i32scatter_epi32(step + 2 * output, rows, pairs, 4);
}

QUORVEL_TILE_VECTOR_TARGET inline __m512i toPairs(__m512 low, __m512 high)
{
    return reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(high, low));
}

// Packs a panel from rows of any type: `pairs(row, step, mask)` gives the 32 values of inputs 32·step … of one
// row as 16 pairs of bf16, zero for inputs whose bit in `mask` is clear (past the last input).
template <typename Pairs>
QUORVEL_TILE_VECTOR_TARGET void packPanel(const PanelSource &source, int index, Bf16 *buffer, Pairs pairs)
{
    const int first = index * kPanelOutputs;
    const int count = std::min(kPanelOutputs, source.outputs() - first);
    const int steps = source.paddedInputs() / kPanelDepth;
    const int tail = source.inputs() % kPanelDepth;
    if (count < kPanelOutputs)
        std::fill_n(buffer, source.panelValues(), Bf16{});
    for (int n = 0; n < count; ++n) {
        for (int s = 0; s < steps; ++s) {
            const bool partial = s == steps - 1 && tail != 0;
            const auto mask = static_cast<__mmask32>(partial ? (1u << tail) - 1u : 0xffffffffu);
            scatterPairs(buffer + static_cast<std::size_t>(s) * kStepValues, n, pairs(first + n, s, mask));
        }
    }
}

#pragma GCC diagnostic pop

} // namespace

PanelSource::PanelSource(int inputs, int outputs)
    : m_inputs(inputs)
    , m_outputs(outputs)
    , m_paddedInputs(roundUp(inputs, kPanelDepth))
{
}

PackedPanels::PackedPanels(const PackedWeights &packed, int inputs, int outputs)
    : PanelSource(inputs, outputs)
    , m_packed(packed)
{
}

const Bf16 *PackedPanels::panel(int index, Bf16 * /*buffer*/) const
{
    return m_packed.values.get() + static_cast<std::size_t>(index) * bf16::blockValues(m_packed);
}

Bf16RowPanels::Bf16RowPanels(const Bf16 *rows, int inputs, int outputs)
    : PanelSource(inputs, outputs)
    , m_rows(rows)
{
}

QUORVEL_TILE_VECTOR_TARGET const Bf16 *Bf16RowPanels::panel(int index, Bf16 *buffer) const
{
    packPanel(*this, index, buffer, [&](int row, int step, __mmask32 mask) QUORVEL_TILE_VECTOR_TARGET {
        const Bf16 *from = m_rows + static_cast<std::size_t>(row) * inputs() + step * kPanelDepth;
        return _mm512_maskz_loadu_epi16(mask, from);
    });
    return buffer;
}

HalfRowPanels::HalfRowPanels(const std::uint16_t *rows, int inputs, int outputs)
    : PanelSource(inputs, outputs)
    , m_rows(rows)
{
}

QUORVEL_TILE_VECTOR_TARGET const Bf16 *HalfRowPanels::panel(int index, Bf16 *buffer) const
{
    packPanel(*this, index, buffer, [&](int row, int step, __mmask32 mask) QUORVEL_TILE_VECTOR_TARGET {
        const std::uint16_t *from = m_rows + static_cast<std::size_t>(row) * inputs() + step * kPanelDepth;
        const __m512i halves = _mm512_maskz_loadu_epi16(mask, from);
        const __m512 low = _mm512_cvtph_ps(_mm512_castsi512_si256(halves));
        const __m512 high = _mm512_cvtph_ps(_mm512_extracti64x4_epi64(halves, 1));
        return toPairs(low, high);
    });
    return buffer;
}

Q8RowPanels::Q8RowPanels(const std::byte *blocks, int inputs, int outputs)
    : PanelSource(inputs, outputs)
    , m_blocks(blocks)
{
}

QUORVEL_TILE_VECTOR_TARGET const Bf16 *Q8RowPanels::panel(int index, Bf16 *buffer) const
{
    constexpr int kBlockBytes = 34;
    const int blocksPerRow = inputs() / kPanelDepth;
    packPanel(*this, index, buffer, [&](int row, int step, __mmask32) QUORVEL_TILE_VECTOR_TARGET {
        const std::byte *block = m_blocks + (static_cast<std::size_t>(row) * blocksPerRow + step) * kBlockBytes;
        std::uint16_t half;
        std::memcpy(&half, block, 2);
        const __m512 scale = _mm512_set1_ps(halfToFloat(half));
        const __m512 low = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 2))));
        const __m512 high = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 18))));
        return toPairs(_mm512_mul_ps(low, scale), _mm512_mul_ps(high, scale));
    });
    return buffer;
}

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The epilogue of one block: `result` is [kBlockRows × kBlockColumns] f32; rows × columns of it are valid.
template <typename Out>
QUORVEL_TILE_VECTOR_TARGET void finishBlock(const float *result, int rows, int columns, Out *y, int ldy, const float *bias,
                                           const Epilogue &finish)
{
    for (int g = 0; g * 16 < columns; ++g) {
        const int lanes = std::min(16, columns - 16 * g);
        const auto mask = static_cast<__mmask16>((1u << lanes) - 1u);
        const __m512 add = bias ? _mm512_maskz_loadu_ps(mask, bias + 16 * g) : _mm512_setzero_ps();
        for (int r = 0; r < rows; ++r) {
            __m512 value = _mm512_add_ps(_mm512_load_ps(result + r * kBlockColumns + 16 * g), add);
            if (finish.gelu)
                value = gelu(value);
            Out *to = y + static_cast<std::ptrdiff_t>(r) * ldy + 16 * g;
            if constexpr (std::is_same_v<Out, float>) {
                if (finish.accumulate)
                    value = _mm512_add_ps(value, _mm512_maskz_loadu_ps(mask, to));
                _mm512_mask_storeu_ps(to, mask, value);
            } else {
                _mm256_mask_storeu_epi16(to, mask, reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(value)));
            }
        }
    }
}

#pragma GCC diagnostic pop

// Rows of x the tiles read: in place when a whole block of rows and whole steps of inputs are there, else a
// zero-padded copy (the last rows of a product; inputs not a multiple of 32, as in an 80-mel convolution).
struct RowBlock {
    const Bf16 *values;
    std::ptrdiff_t strideBytes;
};

RowBlock rowBlock(const Bf16 *x, int ldx, int firstRow, int rows, int inputs, int paddedInputs)
{
    if (rows == kBlockRows && inputs == paddedInputs)
        return {x + static_cast<std::ptrdiff_t>(firstRow) * ldx, static_cast<std::ptrdiff_t>(ldx) * 2};
    Bf16 *copy = scratch<Bf16, 1>(static_cast<std::size_t>(kBlockRows) * paddedInputs);
    std::fill_n(copy, static_cast<std::size_t>(kBlockRows) * paddedInputs, Bf16{});
    for (int r = 0; r < rows; ++r)
        std::memcpy(copy + static_cast<std::size_t>(r) * paddedInputs, x + static_cast<std::ptrdiff_t>(firstRow + r) * ldx,
                    static_cast<std::size_t>(inputs) * sizeof(Bf16));
    return {copy, static_cast<std::ptrdiff_t>(paddedInputs) * 2};
}

// The kernel. Per panel, per block of 32 rows, per half of the panel (32 outputs): four result tiles stay in
// the tile registers for the whole depth, and each step of 32 inputs loads two tiles of rows and two of the
// panel and runs four tile products. The panel (inputs × 64 outputs: 160 KB at 1280 inputs, 640 KB at 5120)
// stays in L2 for all the rows of the part; the rows stream through L1 once per half-panel.
template <typename Unit, typename Out>
QUORVEL_TILE_VECTOR_TARGET void multiplyPart(const Bf16 *x, int ldx, int firstRow, int endRow, const PanelSource &weights,
                                            int firstPanel, int endPanel, const Epilogue &finish, Out *y, int ldy)
{
    const int paddedInputs = weights.paddedInputs();
    const int steps = paddedInputs / kPanelDepth;
    Bf16 *panelBuffer = scratch<Bf16, 0>(weights.panelValues());
    float *result = scratch<float, 2>(static_cast<std::size_t>(kBlockRows) * kBlockColumns);
    constexpr std::ptrdiff_t kResultStride = kBlockColumns * sizeof(float);
    constexpr std::ptrdiff_t kPanelStride = kPanelOutputs * 2 * sizeof(Bf16);
    Unit::configure(fullTiles());
    for (int p = firstPanel; p < endPanel; ++p) {
        const Bf16 *panel = weights.panel(p, panelBuffer);
        const int firstOutput = p * kPanelOutputs;
        const int panelOutputs = std::min(kPanelOutputs, weights.outputs() - firstOutput);
        for (int r0 = firstRow; r0 < endRow; r0 += kBlockRows) {
            const int rows = std::min(kBlockRows, endRow - r0);
            const RowBlock a = rowBlock(x, ldx, r0, rows, weights.inputs(), paddedInputs);
            const Bf16 *secondRows = a.values + a.strideBytes / 2 * kTileRows;
            for (int half = 0; half * kBlockColumns < panelOutputs; ++half) {
                const Bf16 *b = panel + half * 2 * kBlockColumns;
                Unit::template zero<0>();
                Unit::template zero<1>();
                Unit::template zero<2>();
                Unit::template zero<3>();
                for (int s = 0; s < steps; ++s) {
                    const Bf16 *bStep = b + static_cast<std::ptrdiff_t>(s) * kStepValues;
                    Unit::template load<4>(a.values + s * kPanelDepth, a.strideBytes);
                    Unit::template load<6>(bStep, kPanelStride);
                    Unit::template load<7>(bStep + 2 * kTileRows, kPanelStride);
                    Unit::template dot<0, 4, 6>();
                    Unit::template dot<1, 4, 7>();
                    Unit::template load<5>(secondRows + s * kPanelDepth, a.strideBytes);
                    Unit::template dot<2, 5, 6>();
                    Unit::template dot<3, 5, 7>();
                }
                Unit::template store<0>(result, kResultStride);
                Unit::template store<1>(result + kTileRows, kResultStride);
                Unit::template store<2>(result + kTileRows * kBlockColumns, kResultStride);
                Unit::template store<3>(result + kTileRows * kBlockColumns + kTileRows, kResultStride);
                const int column = firstOutput + half * kBlockColumns;
                finishBlock(result, rows, std::min(kBlockColumns, weights.outputs() - column),
                            y + static_cast<std::ptrdiff_t>(r0) * ldy + column, ldy, finish.bias ? finish.bias + column : nullptr,
                            finish);
            }
        }
    }
    Unit::release();
}

template <typename Out>
void multiplyPartOn(TileUnit unit, const Bf16 *x, int ldx, int firstRow, int endRow, const PanelSource &weights, int firstPanel,
                    int endPanel, const Epilogue &finish, Out *y, int ldy)
{
    if (unit == TileUnit::MatrixUnit)
        multiplyPart<MatrixUnit>(x, ldx, firstRow, endRow, weights, firstPanel, endPanel, finish, y, ldy);
    else
        multiplyPart<VectorStandIn>(x, ldx, firstRow, endRow, weights, firstPanel, endPanel, finish, y, ldy);
}

// One task per panel and part of the rows, the rows in as few parts as give every thread three tasks to claim.
template <typename Task>
void forEachTask(ThreadPool &pool, int rows, int panels, const Task &task)
{
    const int wanted = 3 * pool.size();
    int rowParts = std::clamp(ceilDiv(wanted, panels), 1, std::max(1, rows / kBlockRows));
    const int rowsPerPart = roundUp(ceilDiv(rows, rowParts), kBlockRows);
    rowParts = ceilDiv(rows, rowsPerPart);
    pool.parallelFor(static_cast<std::int64_t>(rowParts) * panels, [&](std::int64_t begin, std::int64_t end) {
        for (auto at = begin; at < end; ++at) {
            const int panel = static_cast<int>(at % panels);
            const int firstRow = static_cast<int>(at / panels) * rowsPerPart;
            task(firstRow, std::min(rows, firstRow + rowsPerPart), panel);
        }
    }, 1);
}

template <typename Out>
void multiply(ThreadPool &pool, TileUnit unit, const Bf16 *x, int ldx, int rows, const PanelSource &weights, const Epilogue &finish,
              Out *y, int ldy)
{
    if (rows <= 0)
        return;
    // One panel per task, and the rows in as few parts as give every thread three tasks to claim (a thread the
    // system holds back then holds up a third of its share, not the product): at the encoder's 1280 outputs two
    // parts of 768 rows, at 5120 outputs all rows at once, so each panel is converted once or twice a product.
    forEachTask(pool, rows, weights.panels(), [&](int firstRow, int endRow, int panel) {
        multiplyPartOn(unit, x, ldx, firstRow, endRow, weights, panel, panel + 1, finish, y, ldy);
    });
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// int8::PackedQ8 at the `avx512` level, as the int8 tiles read it: panels of 32 outputs, per block of 32 inputs
// eight rows (groups of four inputs) of 32 outputs × 4 bytes, then the 32 outputs' scales. Each half of a row is a
// row of one right operand tile (16 outputs).
constexpr int kPackedOutputs = 32;
constexpr std::ptrdiff_t kPackedRowBytes = kPackedOutputs * 4;
constexpr std::ptrdiff_t kPackedScales = 8 * kPackedRowBytes;

// The int8 kernel: per task (two packed panels, 64 outputs), per block of 32 rows and packed panel, four int32
// result tiles per block of 32 inputs, each scaled into the f32 result (in L1) by the rows' and the outputs'
// scales of that block.
template <typename Unit, typename Out>
QUORVEL_TILE_INT8_TARGET void multiplyInt8Part(const std::int8_t *quants, const float *xScales, int firstRow, int endRow,
                                              const int8::PackedQ8 &weights, int outputs, int panel, const Epilogue &finish, Out *y,
                                              int ldy)
{
    const int blocks = weights.blocks();
    const int inputs = blocks * kPanelDepth;
    const std::ptrdiff_t rowBytes = inputs;
    const std::size_t blockBytes = weights.blockBytes();
    constexpr int kSumsValues = 4 * kTileRows * kTileRows;   // one block's four result tiles
    auto *sums = scratch<std::int32_t, 5>(2 * kSumsValues);
    float *result = scratch<float, 2>(static_cast<std::size_t>(kBlockRows) * kBlockColumns);
    std::int8_t *paddedQuants = scratch<std::int8_t, 6>(static_cast<std::size_t>(kBlockRows) * inputs);
    float *paddedScales = scratch<float, 7>(static_cast<std::size_t>(kBlockRows) * blocks);
    const int firstOutput = panel * kPanelOutputs;
    const int panelOutputs = std::min(kPanelOutputs, outputs - firstOutput);
    constexpr std::ptrdiff_t kSumStride = kTileRows * sizeof(std::int32_t);
    Unit::configure(int8Tiles());
    for (int r0 = firstRow; r0 < endRow; r0 += kBlockRows) {
        const int rows = std::min(kBlockRows, endRow - r0);
        const std::int8_t *a = quants + static_cast<std::ptrdiff_t>(r0) * rowBytes;
        const float *aScales = xScales + static_cast<std::ptrdiff_t>(r0) * blocks;
        if (rows < kBlockRows) {   // the last rows: a zero-padded copy, so the tiles read only what is there
            std::fill_n(paddedQuants, static_cast<std::size_t>(kBlockRows) * inputs, std::int8_t{0});
            std::fill_n(paddedScales, static_cast<std::size_t>(kBlockRows) * blocks, 0.0f);
            std::memcpy(paddedQuants, a, static_cast<std::size_t>(rows) * inputs);
            std::memcpy(paddedScales, aScales, static_cast<std::size_t>(rows) * blocks * sizeof(float));
            a = paddedQuants;
            aScales = paddedScales;
        }
        for (int half = 0; half * kBlockColumns < panelOutputs; ++half) {
            const std::byte *packed = weights.panel(2 * panel + half);
            std::fill_n(result, kBlockRows * kBlockColumns, 0.0f);
            // Block b's sums, stored by the tiles, scaled into the result with the vector unit.
            const auto scale = [&](int b) QUORVEL_TILE_INT8_TARGET {
                const std::int32_t *blockSums = sums + (b % 2) * kSumsValues;
                const auto *w = reinterpret_cast<const float *>(packed + static_cast<std::size_t>(b) * blockBytes + kPackedScales);
                const __m512 w0 = _mm512_loadu_ps(w), w1 = _mm512_loadu_ps(w + kTileRows);
                for (int m = 0; m < kBlockRows; ++m) {
                    const __m512 s = _mm512_set1_ps(aScales[static_cast<std::ptrdiff_t>(m) * blocks + b]);
                    const std::int32_t *tile = blockSums + (m < kTileRows ? 0 : 2) * kTileRows * kTileRows + (m % kTileRows) * kTileRows;
                    float *out = result + m * kBlockColumns;
                    const __m512 low = _mm512_cvtepi32_ps(_mm512_load_si512(tile));
                    const __m512 high = _mm512_cvtepi32_ps(_mm512_load_si512(tile + kTileRows * kTileRows));
                    _mm512_store_ps(out, _mm512_fmadd_ps(low, _mm512_mul_ps(s, w0), _mm512_load_ps(out)));
                    _mm512_store_ps(out + kTileRows, _mm512_fmadd_ps(high, _mm512_mul_ps(s, w1), _mm512_load_ps(out + kTileRows)));
                }
            };
            // The tile products of each block are issued before the previous block's sums are scaled, so the
            // matrix unit multiplies while the vector unit scales; the sums alternate between two buffers.
            for (int b = 0; b < blocks; ++b) {
                const std::byte *bStep = packed + static_cast<std::size_t>(b) * blockBytes;
                Unit::template zero<0>();
                Unit::template zero<1>();
                Unit::template zero<2>();
                Unit::template zero<3>();
                Unit::template load<4>(a + b * kPanelDepth, rowBytes);
                Unit::template load<6>(bStep, kPackedRowBytes);
                Unit::template load<7>(bStep + kTileRows * 4, kPackedRowBytes);
                Unit::template dotInt8<0, 4, 6>();
                Unit::template dotInt8<1, 4, 7>();
                Unit::template load<5>(a + kTileRows * rowBytes + b * kPanelDepth, rowBytes);
                Unit::template dotInt8<2, 5, 6>();
                Unit::template dotInt8<3, 5, 7>();
                if (b > 0)
                    scale(b - 1);
                std::int32_t *stored = sums + (b % 2) * kSumsValues;
                Unit::template store<0>(stored, kSumStride);
                Unit::template store<1>(stored + kTileRows * kTileRows, kSumStride);
                Unit::template store<2>(stored + 2 * kTileRows * kTileRows, kSumStride);
                Unit::template store<3>(stored + 3 * kTileRows * kTileRows, kSumStride);
            }
            scale(blocks - 1);
            const int column = firstOutput + half * kBlockColumns;
            finishBlock(result, rows, std::min(kBlockColumns, outputs - column), y + static_cast<std::ptrdiff_t>(r0) * ldy + column, ldy,
                        finish.bias ? finish.bias + column : nullptr, finish);
        }
    }
    Unit::release();
}

#pragma GCC diagnostic pop

template <typename Out>
void multiplyInt8(ThreadPool &pool, TileUnit unit, const std::int8_t *quants, const float *scales, int rows, const int8::PackedQ8 &weights,
                  int outputs, const Epilogue &finish, Out *y, int ldy)
{
    if (rows <= 0)
        return;
    if (weights.panelOutputs() != kPackedOutputs) {
        std::fputs("the int8 tiles take weights packed for the avx512 level\n", stderr);
        std::abort();
    }
    forEachTask(pool, rows, ceilDiv(outputs, kPanelOutputs), [&](int firstRow, int endRow, int panel) {
        if (unit == TileUnit::MatrixUnit)
            multiplyInt8Part<MatrixUnit>(quants, scales, firstRow, endRow, weights, outputs, panel, finish, y, ldy);
        else
            multiplyInt8Part<VectorStandIn>(quants, scales, firstRow, endRow, weights, outputs, panel, finish, y, ldy);
    });
}

} // namespace

void productInt8(ThreadPool &pool, TileUnit unit, const std::int8_t *quants, const float *scales, int rows, const int8::PackedQ8 &weights,
                 int outputs, const Epilogue &finish, float *y, int ldy)
{
    multiplyInt8(pool, unit, quants, scales, rows, weights, outputs, finish, y, ldy);
}

void productInt8(ThreadPool &pool, TileUnit unit, const std::int8_t *quants, const float *scales, int rows, const int8::PackedQ8 &weights,
                 int outputs, const Epilogue &finish, Bf16 *y, int ldy)
{
    Epilogue stored = finish;
    stored.accumulate = false;   // a bf16 output is never added to
    multiplyInt8(pool, unit, quants, scales, rows, weights, outputs, stored, y, ldy);
}

void product(ThreadPool &pool, TileUnit unit, const Bf16 *x, int ldx, int rows, const PanelSource &weights, const Epilogue &finish,
             float *y, int ldy)
{
    multiply(pool, unit, x, ldx, rows, weights, finish, y, ldy);
}

void product(ThreadPool &pool, TileUnit unit, const Bf16 *x, int ldx, int rows, const PanelSource &weights, const Epilogue &finish,
             Bf16 *y, int ldy)
{
    Epilogue stored = finish;
    stored.accumulate = false;   // a bf16 output is never added to
    multiply(pool, unit, x, ldx, rows, weights, stored, y, ldy);
}

void productPart(TileUnit unit, const Bf16 *x, int ldx, int firstRow, int endRow, const PanelSource &weights, int firstPanel,
                 int endPanel, const Epilogue &finish, float *y, int ldy)
{
    multiplyPartOn(unit, x, ldx, firstRow, endRow, weights, firstPanel, endPanel, finish, y, ldy);
}

namespace {

template <typename Unit, bool Int8>
QUORVEL_TILE_VECTOR_TARGET double measureTileRate(bool fromMemory, int repeats)
{
    alignas(64) static thread_local Bf16 operands[4][kTileValues];
    for (auto &tile : operands)
        std::fill(std::begin(tile), std::end(tile), toBf16(1.0f / 64.0f));
    alignas(64) float result[kTileRows * kTileRows];
    // About a millisecond a repeat on AMX. The first repeats of a process run at a fraction of the rate while
    // the core wakes its matrix unit (measured: four results kept in tiles at 1.0 TFLOP/s when measured first,
    // 3.1 after other tile work), so a warm-up of as many repeats is left out of the figure.
    constexpr int kSteps = 65536;
    double best = 0.0;
    Unit::configure(Int8 ? int8Tiles() : fullTiles());
    const auto dot = [](auto c, auto a, auto b) {
        if constexpr (Int8)
            Unit::template dotInt8<decltype(c)::value, decltype(a)::value, decltype(b)::value>();
        else
            Unit::template dot<decltype(c)::value, decltype(a)::value, decltype(b)::value>();
    };
    using T0 = std::integral_constant<int, 0>;
    using T1 = std::integral_constant<int, 1>;
    using T2 = std::integral_constant<int, 2>;
    using T3 = std::integral_constant<int, 3>;
    using T4 = std::integral_constant<int, 4>;
    using T5 = std::integral_constant<int, 5>;
    using T6 = std::integral_constant<int, 6>;
    using T7 = std::integral_constant<int, 7>;
    for (int r = -repeats; r < repeats; ++r) {
        Unit::template load<4>(operands[0], kTileRowBytes);
        Unit::template load<5>(operands[1], kTileRowBytes);
        Unit::template load<6>(operands[2], kTileRowBytes);
        Unit::template load<7>(operands[3], kTileRowBytes);
        Unit::template zero<0>();
        Unit::template zero<1>();
        Unit::template zero<2>();
        Unit::template zero<3>();
        const auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < kSteps; ++s) {
            if (fromMemory) {
                Unit::template load<4>(operands[0], kTileRowBytes);
                Unit::template load<6>(operands[2], kTileRowBytes);
                Unit::template load<7>(operands[3], kTileRowBytes);
            }
            dot(T0{}, T4{}, T6{});
            dot(T1{}, T4{}, T7{});
            if (fromMemory)
                Unit::template load<5>(operands[1], kTileRowBytes);
            dot(T2{}, T5{}, T6{});
            dot(T3{}, T5{}, T7{});
        }
        Unit::template store<0>(result, kTileRows * sizeof(float));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double flops = 4.0 * kSteps * 2.0 * kTileRows * kTileRows * kPanelDepth;
        if (r >= 0)
            best = std::max(best, flops / seconds / 1e9);
    }
    Unit::release();
    return best;
}

} // namespace

double tileRate(TileUnit unit, bool fromMemory, int repeats)
{
    if (unit == TileUnit::MatrixUnit)
        return measureTileRate<MatrixUnit, false>(fromMemory, repeats);
    return measureTileRate<VectorStandIn, false>(fromMemory, repeats);
}

double tileRateInt8(TileUnit unit, bool fromMemory, int repeats)
{
    if (unit == TileUnit::MatrixUnit)
        return measureTileRate<MatrixUnit, true>(fromMemory, repeats);
    return measureTileRate<VectorStandIn, true>(fromMemory, repeats);
}

} // namespace quorvel::engine::tiles
