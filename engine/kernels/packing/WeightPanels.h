#pragma once

#include "engine/model/Model.h"
#include "engine/runtime/ThreadPool.h"

#include <vector>

namespace quorvel::engine {

// Rows first … first + count − 1 of a stored matrix as f32, [count × inputs].
void rowsToFloat(const Linear &layer, int first, int count, float *out);

// The scratch into which a product over many rows (the encoder's, the cross-attention cache's) converts the
// weights it is about to use from the file's type into the form its kernel takes, once per product, on the
// pool's threads, just before it runs. One per session part; it grows to the largest matrix it has held and
// stays (the model itself keeps only the file's bytes).
//
// The conversion is a step of its own, separate from the product, so that a kernel which converts while it
// packs can take it over.
class WeightPanels {
public:
    // The layer's weights as f32 rows [outputs × inputs]: the model's own rows for an f32 matrix.
    [[nodiscard]] const float *asFloat(ThreadPool &pool, const Linear &layer);
    // The layer's weights in bf16, blocked for the matrix units (TileWeightPacking.h).
    [[nodiscard]] const PackedWeights &asPackedBf16(ThreadPool &pool, const Linear &layer);

private:
    std::vector<float> m_float;
    PackedWeights m_packed;
    std::size_t m_packedCapacity = 0;
};

} // namespace quorvel::engine
