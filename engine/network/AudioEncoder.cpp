#include "engine/network/AudioEncoder.h"

#include "engine/kernels/attention/OnePassAttention.h"
#include "engine/runtime/PassProfile.h"
#include "engine/network/TensorOps.h"
#include "engine/kernels/products/TileProducts.h"

#include <optional>

namespace quorvel::engine {

AudioEncoder::AudioEncoder(const Model &model, ThreadPool &pool)
    : m_model(model)
    , m_pool(pool)
    , m_products(pool, model.instructionSet(), model.computePath())
{
}

bool AudioEncoder::encode(std::span<const float> mel, AlignedVector<float> &features, std::stop_token stop)
{
    if (m_products.path == ComputePath::Bf16)
        return encodeAs(m_bf16, mel, features, stop);
    return encodeAs(m_f32, mel, features, stop);
}

template <typename T>
bool AudioEncoder::encodeAs(ProductInputs<T> &in, std::span<const float> mel, AlignedVector<float> &features, std::stop_token stop)
{
    const auto &h = m_model.hyperparameters();
    const auto &w = m_model.weights();
    const int s = h.audioWidth;
    const int positions = h.audioContext;
    const int frames = 2 * positions;
    const int bins = h.melBins;
    const auto rows = static_cast<std::size_t>(positions);

    // conv1 (kernel 3, stride 1, zero padding 1) as one matrix product over the unfolded input.
    // Unfolded inputs of conv1 (every frame × 3 taps × mel bins), then of conv2 (every other frame × 3 taps × width).
    std::optional<ProfiledStep> step(std::in_place, m_pool, "conv1");
    in.columns.resize(3 * std::max(static_cast<std::size_t>(frames) * bins, static_cast<std::size_t>(positions) * s));
    T *columns = in.columns.data();
    m_pool.parallelFor(frames, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) {
            T *row = columns + t * 3 * bins;
            for (int c = 0; c < bins; ++c) {
                const float *channel = mel.data() + static_cast<std::int64_t>(c) * frames;
                for (int j = 0; j < 3; ++j) {
                    const std::int64_t source = t + j - 1;
                    row[c * 3 + j] = ops::productInput<T>((source >= 0 && source < frames) ? channel[source] : 0.0f);
                }
            }
        }
    }, 16);
    m_conv.resize(static_cast<std::size_t>(frames) * s);
    if constexpr (std::is_same_v<T, float>) {
        ops::linearGelu(m_products, columns, frames, w.conv1, m_conv.data());
    } else {
        ops::linear(m_products, columns, frames, w.conv1, m_conv.data());
        ops::gelu(m_pool, m_conv.data(), m_conv.data(), static_cast<std::int64_t>(m_conv.size()));
    }

    // conv2 (kernel 3, stride 2, zero padding 1).
    step.emplace(m_pool, "conv2");
    m_pool.parallelFor(positions, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) {
            T *row = columns + t * 3 * s;
            for (int j = 0; j < 3; ++j) {
                const std::int64_t source = 2 * t + j - 1;
                const float *conv = (source >= 0 && source < frames) ? m_conv.data() + source * s : nullptr;
                for (int c = 0; c < s; ++c)
                    row[c * 3 + j] = ops::productInput<T>(conv ? conv[c] : 0.0f);
            }
        }
    }, 16);
    features.resize(rows * s);
    float *x = features.data();
    if constexpr (std::is_same_v<T, float>) {
        ops::linearGelu(m_products, columns, positions, w.conv2, x);
    } else {
        ops::linear(m_products, columns, positions, w.conv2, x);
        ops::gelu(m_pool, x, x, static_cast<std::int64_t>(features.size()));
    }
    step.emplace(m_pool, "positions");
    const float *positionsTable = w.encoderPositions.data();
    m_pool.parallelFor(static_cast<std::int64_t>(features.size()), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i)
            x[i] += positionsTable[i];
    }, 65536);

    in.normed.resize(rows * s);
    in.attended.resize(rows * s);
    if constexpr (!std::is_same_v<T, float>) {
        in.hidden.resize(rows * 4 * s);   // the f32 path runs GELU in place, in m_up
        in.q.resize(rows * s);
        in.k.resize(rows * s);
        in.v.resize(rows * s);
    }
    m_q.resize(rows * s);
    m_k.resize(rows * s);
    m_v.resize(rows * s);
    if constexpr (std::is_same_v<T, float>)
        m_up.resize(rows * 4 * s);
    for (const auto &block : w.encoderBlocks) {
        if (stop.stop_requested())
            return false;
        step.emplace(m_pool, "norm, q, k, v");
        if constexpr (std::is_same_v<T, float>) {
            ops::normedLinears(m_products, x, positions, block.attentionNorm, in.normed.data(),
                               {{&block.query, m_q.data()}, {&block.key, m_k.data()}, {&block.value, m_v.data()}});
        } else {
            ops::layerNorm(m_pool, x, in.normed.data(), positions, s, block.attentionNorm);
            ops::linear(m_products, in.normed.data(), positions, block.query, m_q.data());
            ops::linear(m_products, in.normed.data(), positions, block.key, m_k.data());
            ops::linear(m_products, in.normed.data(), positions, block.value, m_v.data());
        }
        step.emplace(m_pool, "attention");
        if constexpr (std::is_same_v<T, float>) {
            if (m_model.computePath() == ComputePath::Int8Bf16 && onepass::handles(m_model.instructionSet(), s / h.audioHeads))
                onepass::attentionBf16(m_pool, m_q.data(), m_k.data(), m_v.data(), in.attended.data(), positions, positions, s,
                                       h.audioHeads, -1, m_keyPairs);
            else if (m_model.computePath() == ComputePath::Int8 && onepass::handles(m_model.instructionSet(), s / h.audioHeads))
                onepass::attention(m_pool, m_model.instructionSet(), m_q.data(), m_k.data(), m_v.data(), in.attended.data(), positions,
                                   positions, s, h.audioHeads, -1, m_transposedKeys);
            else
                ops::attention(m_pool, m_q.data(), m_k.data(), m_v.data(), in.attended.data(), positions, positions, s, h.audioHeads, -1);
        } else if (tiles::attentionHeadWidth(s / h.audioHeads)) {
            // One pass per head and block of queries on the tiles, the scores never leaving L1.
            ops::splitHeads(m_pool, {{m_q.data(), in.q.data()}, {m_k.data(), in.k.data()}, {m_v.data(), in.v.data()}}, positions, s,
                            h.audioHeads);
            (void)tiles::attention(m_pool, m_products.unit, in.q.data(), in.k.data(), in.v.data(), in.attended.data(), positions,
                                   positions, s, h.audioHeads, -1);
        } else {
            // A head width the tile attention does not take (every published model's is 64): the f32 attention,
            // written in bf16 for the next product.
            ops::attention(m_pool, m_q.data(), m_k.data(), m_v.data(), in.attended.data(), positions, positions, s, h.audioHeads, -1);
        }
        step.emplace(m_pool, "out");
        ops::linear(m_products, in.attended.data(), positions, block.out, x, true);

        step.emplace(m_pool, "norm, mlp up");
        if constexpr (std::is_same_v<T, float>) {
            ops::normedLinears(m_products, x, positions, block.mlpNorm, in.normed.data(), {{&block.mlpUp, m_up.data(), true}});
            step.emplace(m_pool, "mlp down");
            ops::linear(m_products, m_up.data(), positions, block.mlpDown, x, true);
        } else {
            ops::layerNorm(m_pool, x, in.normed.data(), positions, s, block.mlpNorm);
            ops::linearGelu(m_products, in.normed.data(), positions, block.mlpUp, in.hidden.data());
            step.emplace(m_pool, "mlp down");
            ops::linear(m_products, in.hidden.data(), positions, block.mlpDown, x, true);
        }
    }
    step.emplace(m_pool, "norm");
    ops::layerNorm(m_pool, x, x, positions, s, w.encoderNorm);
    return true;
}

} // namespace quorvel::engine
