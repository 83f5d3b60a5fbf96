#pragma once

#include "engine/model/Model.h"
#include "engine/network/TensorOps.h"
#include "engine/runtime/AlignedVector.h"
#include "engine/runtime/ThreadPool.h"

#include <span>
#include <stop_token>
#include <vector>

namespace quorvel::engine {

// The encoder of one window: [mels × 2·audioContext] log-mel frames → [audioContext × width] audio features.
// Holds its scratch buffers, so one instance serves one session.
class AudioEncoder {
public:
    AudioEncoder(const Model &model, ThreadPool &pool);

    // Returns false when stopped early.
    [[nodiscard]] bool encode(std::span<const float> mel, AlignedVector<float> &features, std::stop_token stop = {});

    // How its products run: the model's path and level, unless a test or benchmark changes them (the bf16 path's
    // tile unit and kernel on q8_0 weights).
    [[nodiscard]] ops::Products &products() { return m_products; }

private:
    // The inputs of the matrix products, in the type the model's compute path multiplies.
    template <typename T>
    struct ProductInputs {
        AlignedVector<T> columns;   // im2col of the convolution inputs
        AlignedVector<T> normed, attended, hidden;
        AlignedVector<T> q, k, v;   // the bf16 path's attention inputs
    };

    template <typename T>
    bool encodeAs(ProductInputs<T> &inputs, std::span<const float> mel, AlignedVector<float> &features, std::stop_token stop);

    const Model &m_model;
    ThreadPool &m_pool;
    ops::Products m_products;
    ProductInputs<float> m_f32;
    ProductInputs<Bf16> m_bf16;
    AlignedVector<float> m_conv;   // conv1 output, time-major
    AlignedVector<float> m_q, m_k, m_v, m_up;
    AlignedVector<float> m_transposedKeys;   // the int8 path's attention
    AlignedVector<std::uint32_t> m_keyPairs;   // the int8-bf16 path's
};

} // namespace quorvel::engine
