#pragma once

#include "engine/runtime/InstructionSet.h"
#include "engine/model/Model.h"
#include "engine/kernels/products/PanelTasks.h"
#include "engine/runtime/AlignedVector.h"
#include "engine/runtime/ThreadPool.h"

namespace quorvel::engine::floats {

// A matrix of any type packed as f32 for the kernels of one level, once per product: panels of `panelOutputs`
// outputs × all inputs, each input's values of the panel's outputs side by side (what one broadcast of an
// activation multiplies). Outputs past the last are zero.
class PackedFloat {
public:
    void pack(ThreadPool &pool, const Linear &layer, InstructionSet level);

    [[nodiscard]] int panelOutputs() const { return m_panelOutputs; }
    [[nodiscard]] int panels() const { return m_panels; }
    [[nodiscard]] const float *panel(int p) const { return m_values.data() + static_cast<std::size_t>(p) * m_inputs * m_panelOutputs; }

private:
    AlignedVector<float> m_values;   // grows to the largest layer and stays
    int m_panelOutputs = 0;
    int m_panels = 0;
    int m_inputs = 0;
};

// y = x·Wᵀ + b (then GELU, or added into y) for f32 x [rows × inputs] and W of any type (on the int8 path: the
// convolutions' f16 weights, the matrices of files other than q8_0), in f32 with FMA: register-blocked kernels of
// 6 rows × 32 outputs at `avx512` (and `amx`), 4 × 16 at `avx2` and `avxvnni`. Needs at least avx2.
void product(ThreadPool &pool, InstructionSet level, const float *x, int rows, const Linear &layer, panels::Epilogue epilogue, float *y,
             PackedFloat &scratch, panels::Split split = {});

[[nodiscard]] int kernelRows(InstructionSet level);
[[nodiscard]] int panelOutputs(InstructionSet level);

} // namespace quorvel::engine::floats
