#pragma once

#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/runtime/AlignedVector.h"
#include "engine/runtime/InstructionSet.h"
#include "engine/model/Model.h"
#include "engine/kernels/products/PanelTasks.h"
#include "engine/runtime/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::engine::int8 {

using Epilogue = panels::Epilogue;
using Split = panels::Split;

// A q8_0 matrix packed for the kernels of one level, once per product: panels of `panelOutputs` outputs × all
// inputs. Within a panel, per block of 32 inputs: eight groups of four inputs, each group the four bytes of every
// output side by side (what one vpdpbusd multiplies), then the block's f32 scale per output, then − 128 · Σ w per
// output (the correction for activations stored offset by 128). Outputs past the last are zero.
class PackedQ8 {
public:
    void pack(ThreadPool &pool, const Linear &layer, InstructionSet level);
    // The same in two steps, so that the panels can be packed in the calls of other work: room and layout for the
    // layer, then one panel.
    void reserve(const Linear &layer, InstructionSet level);
    void packPanel(const Linear &layer, int p);

    [[nodiscard]] int panelOutputs() const { return m_panelOutputs; }
    [[nodiscard]] int panels() const { return m_panels; }
    [[nodiscard]] int blocks() const { return m_blocks; }
    [[nodiscard]] std::size_t blockBytes() const { return static_cast<std::size_t>(m_panelOutputs) * (32 + 8); }
    [[nodiscard]] const std::byte *panel(int p) const
    {
        return m_bytes.data() + static_cast<std::size_t>(p) * m_blocks * blockBytes();
    }

private:
    AlignedVector<std::byte> m_bytes;   // grows to the largest layer and stays
    int m_panelOutputs = 0;
    int m_panels = 0;
    int m_blocks = 0;
};

// What the many-row int8 products of one session part keep between products: the packed weights and the
// quantized activations. Both grow to the largest product and stay.
struct Scratch {
    PackedQ8 weights;
    std::vector<std::int8_t> quants;
    std::vector<float> scales;
};

// Where a product's quantized rows come from: x as it is, x layer-normed on the way (the norm done as each row is
// quantized), or, with `asBefore`, the rows the previous product on the same scratch quantized (x and the rows'
// count unchanged since: products of one input).
struct Rows {
    const LayerNormWeights *norm = nullptr;
    bool asBefore = false;
};

// y = x·Wᵀ + b (then GELU, or added into y) for f32 x [rows × inputs] and q8_0 W, y [rows × outputs] in f32:
// x quantized per row and block of 32 (ActivationQuantizer.h), W packed, each block pair's int32 sum scaled by the
// two scales and accumulated in f32. Register-blocked kernels per level: `avx512` (and `amx`) 6 rows × 32 outputs
// with 512-bit vpdpbusd, `avxvnni` 4 × 16 with 256-bit vpdpbusd, `avx2` 4 × 8 with vpmaddubsw/vpmaddwd. Needs
// at least avx2 and a q8_0 layer.
void product(ThreadPool &pool, InstructionSet level, const float *x, int rows, const Linear &layer, Epilogue epilogue, float *y,
             Scratch &scratch, Split split = {}, Rows source = {});

// The kernel's rows and panel width at a level (the blocking the tests' ragged edges cross).
[[nodiscard]] int kernelRows(InstructionSet level);
[[nodiscard]] int panelOutputs(InstructionSet level);
// How the level's kernel wants its activations quantized.
[[nodiscard]] ByteForm byteForm(InstructionSet level);

// One step of the products: `count` (1 … kernelRows) rows quantized in the level's form (`rowBytes` apart, with
// `weights.blocks()` scales a row) × panel `p` of `weights`, over the whole depth, finished into `to`. Its own
// function so that the kernel's rate can be measured apart from the product around it.
void kernelStep(InstructionSet level, const std::int8_t *rows, std::size_t rowBytes, const float *scales, int count, const PackedQ8 &weights,
                int p, const panels::Destination &to);

} // namespace quorvel::engine::int8
