#pragma once

#include "engine/model/Bf16.h"
#include "engine/kernels/products/Int8Products.h"
#include "engine/model/Model.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/runtime/TileUnit.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::engine::tiles {

// The weights of a product y = x·Wᵀ come in panels of 64 outputs × all inputs, in the layout the tile
// instructions read: per 32 inputs, 16 rows (pairs of inputs) of 64 outputs × 2 values, the pair side by side.
// That is the layout of one 64-output block of PackedWeights; past the last input and output the values are 0.
inline constexpr int kPanelOutputs = 64;
inline constexpr int kPanelDepth = 32;

// Where a product's panels come from: weights already in panel layout are used in place; weights in a file's
// type are converted panel by panel into a buffer of the thread that multiplies them, while the panel is used.
class PanelSource {
public:
    PanelSource(int inputs, int outputs);
    virtual ~PanelSource() = default;

    [[nodiscard]] int inputs() const { return m_inputs; }
    [[nodiscard]] int outputs() const { return m_outputs; }
    [[nodiscard]] int paddedInputs() const { return m_paddedInputs; }
    [[nodiscard]] int panels() const { return (m_outputs + kPanelOutputs - 1) / kPanelOutputs; }
    [[nodiscard]] std::size_t panelValues() const { return static_cast<std::size_t>(m_paddedInputs) * kPanelOutputs; }

    // Panel `index`: written into `buffer` (panelValues() values, 64-byte aligned) and returned, or returned from
    // where it is stored already in panel layout.
    [[nodiscard]] virtual const Bf16 *panel(int index, Bf16 *buffer) const = 0;

protected:
    PanelSource(const PanelSource &) = default;

private:
    int m_inputs;
    int m_outputs;
    int m_paddedInputs;
};

// The bf16 path's weights as loaded (PackedWeights): every panel is in place, nothing is converted.
class PackedPanels final : public PanelSource {
public:
    PackedPanels(const PackedWeights &packed, int inputs, int outputs);
    [[nodiscard]] const Bf16 *panel(int index, Bf16 *buffer) const override;

private:
    const PackedWeights &m_packed;
};

// [outputs × inputs] bf16 rows.
class Bf16RowPanels final : public PanelSource {
public:
    Bf16RowPanels(const Bf16 *rows, int inputs, int outputs);
    [[nodiscard]] const Bf16 *panel(int index, Bf16 *buffer) const override;

private:
    const Bf16 *m_rows;
};

// [outputs × inputs] IEEE half rows, as an f16 file stores a matrix.
class HalfRowPanels final : public PanelSource {
public:
    HalfRowPanels(const std::uint16_t *rows, int inputs, int outputs);
    [[nodiscard]] const Bf16 *panel(int index, Bf16 *buffer) const override;

private:
    const std::uint16_t *m_rows;
};

// [outputs × inputs/32] q8_0 blocks (an f16 scale, then 32 int8 values; value = q·scale), as a q8_0 file stores a
// matrix. `inputs` is a multiple of 32.
class Q8RowPanels final : public PanelSource {
public:
    Q8RowPanels(const std::byte *blocks, int inputs, int outputs);
    [[nodiscard]] const Bf16 *panel(int index, Bf16 *buffer) const override;

private:
    const std::byte *m_blocks;
};

// What the kernel does with a result before it leaves: adds the bias, applies exact GELU, adds it to what the
// output holds (f32 output only).
struct Epilogue {
    const float *bias = nullptr;   // [outputs], or none
    bool gelu = false;
    bool accumulate = false;
};

// y [rows × outputs] (row stride ldy) = x [rows × inputs] (row stride ldx, bf16) · Wᵀ, then the epilogue; f32
// accumulation. Split into tasks of one panel and a part of the rows, so each panel is converted once per part.
// `unit` must be usable (see TileUnit.h).
void product(ThreadPool &pool, TileUnit unit, const Bf16 *x, int ldx, int rows, const PanelSource &weights,
             const Epilogue &finish, float *y, int ldy);
void product(ThreadPool &pool, TileUnit unit, const Bf16 *x, int ldx, int rows, const PanelSource &weights,
             const Epilogue &finish, Bf16 *y, int ldy);

// y [rows × outputs] (row stride ldy) = x·Wᵀ on int8 tiles (AMX-INT8's tdpbssd, or its stand-in), then the
// epilogue (GELU writes bf16 where y is bf16). W is q8_0 weights packed once per product by int8::PackedQ8 at the
// `avx512` level (panels of 32 outputs; per block, eight rows of 32 outputs × four inputs side by side, then the
// scales): each half of such a panel is one right operand tile, read in place. x comes quantized as
// int8::quantizeRows gives it in ByteForm::Signed: `quants` [rows × inputs] and `scales` [rows × inputs/32]. Each
// tile product spans one block of 32 inputs (the tiles configured with that depth), so its int32 sum is exact and
// is scaled by the activation's and the weight's scale of that block, then added up in f32: the same arithmetic as
// the decoder's int8 products. Split as `product` is, a task being two packed panels (64 outputs).
void productInt8(ThreadPool &pool, TileUnit unit, const std::int8_t *quants, const float *scales, int rows,
                 const int8::PackedQ8 &weights, int outputs, const Epilogue &finish, float *y, int ldy);
void productInt8(ThreadPool &pool, TileUnit unit, const std::int8_t *quants, const float *scales, int rows,
                 const int8::PackedQ8 &weights, int outputs, const Epilogue &finish, Bf16 *y, int ldy);

// The part of a product one thread computes, on the calling thread: rows [firstRow, endRow) × panels
// [firstPanel, endPanel). For the kernel-rate benchmark.
void productPart(TileUnit unit, const Bf16 *x, int ldx, int firstRow, int endRow, const PanelSource &weights, int firstPanel,
                 int endPanel, const Epilogue &finish, float *y, int ldy);

// The measured rate of the tile instructions alone on one thread, in GFLOP/s: four results kept in tiles,
// operands loaded from L1 each step (`fromMemory`) or kept in tiles.
[[nodiscard]] double tileRate(TileUnit unit, bool fromMemory, int repeats);
// The same for the int8 kernel's instruction and configuration (tdpbssd, a depth of 32), in GOP/s.
[[nodiscard]] double tileRateInt8(TileUnit unit, bool fromMemory, int repeats);

// Whether `attention` takes heads of this width (32 and 64; Whisper's is 64).
[[nodiscard]] constexpr bool attentionHeadWidth(int width)
{
    return width == 32 || width == 64;
}

// Multi-head attention of q, k, v laid out by head ([heads × rows × width/heads] bf16, see ops::splitHeads) in
// one pass per head and block of 16 queries: Q·Kᵀ on the tiles, an online softmax over blocks of keys in L1, P·V
// on the tiles into a result kept in L1; the scores are never written whole. `out` is [queries × width] bf16.
// With `causalOffset` ≥ 0, query i sees keys 0 … causalOffset + i only. Returns false, doing nothing, for a head
// width other than 32 or 64 (Whisper's is 64).
[[nodiscard]] bool attention(ThreadPool &pool, TileUnit unit, const Bf16 *q, const Bf16 *k, const Bf16 *v, Bf16 *out, int queries,
                             int keys, int width, int heads, int causalOffset);

} // namespace quorvel::engine::tiles
