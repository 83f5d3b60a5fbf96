#include "engine/AudioEncoder.h"

#include "engine/TensorOps.h"

namespace quorvel::engine {

AudioEncoder::AudioEncoder(const Model &model, ThreadPool &pool)
    : m_model(model)
    , m_pool(pool)
{
}

bool AudioEncoder::encode(std::span<const float> mel, std::vector<float> &features, std::stop_token stop)
{
    const auto &h = m_model.hyperparameters();
    const auto &w = m_model.weights();
    const int s = h.audioWidth;
    const int positions = h.audioContext;
    const int frames = 2 * positions;
    const int bins = h.melBins;
    const auto rows = static_cast<std::size_t>(positions);

    // conv1 (kernel 3, stride 1, zero padding 1) as one matrix product over the unfolded input.
    m_columns.resize(static_cast<std::size_t>(frames) * 3 * static_cast<std::size_t>(std::max(bins, s)));
    m_pool.parallelFor(frames, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) {
            float *row = m_columns.data() + t * 3 * bins;
            for (int c = 0; c < bins; ++c) {
                const float *channel = mel.data() + static_cast<std::int64_t>(c) * frames;
                for (int j = 0; j < 3; ++j) {
                    const std::int64_t source = t + j - 1;
                    row[c * 3 + j] = (source >= 0 && source < frames) ? channel[source] : 0.0f;
                }
            }
        }
    }, 16);
    m_conv.resize(static_cast<std::size_t>(frames) * s);
    ops::linear(m_pool, m_columns.data(), frames, w.conv1, m_conv.data());
    ops::gelu(m_pool, m_conv.data(), static_cast<std::int64_t>(m_conv.size()));

    // conv2 (kernel 3, stride 2, zero padding 1).
    m_pool.parallelFor(positions, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) {
            float *row = m_columns.data() + t * 3 * s;
            for (int j = 0; j < 3; ++j) {
                const std::int64_t source = 2 * t + j - 1;
                const float *in = (source >= 0 && source < frames) ? m_conv.data() + source * s : nullptr;
                for (int c = 0; c < s; ++c)
                    row[c * 3 + j] = in ? in[c] : 0.0f;
            }
        }
    }, 16);
    features.resize(rows * s);
    float *x = features.data();
    ops::linear(m_pool, m_columns.data(), positions, w.conv2, x);
    ops::gelu(m_pool, x, static_cast<std::int64_t>(features.size()));
    const float *positionsTable = w.encoderPositions.data();
    m_pool.parallelFor(static_cast<std::int64_t>(features.size()), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i)
            x[i] += positionsTable[i];
    }, 65536);

    m_normed.resize(rows * s);
    m_q.resize(rows * s);
    m_k.resize(rows * s);
    m_v.resize(rows * s);
    m_attended.resize(rows * s);
    m_hidden.resize(rows * 4 * s);
    for (const auto &block : w.encoderBlocks) {
        if (stop.stop_requested())
            return false;
        ops::layerNorm(m_pool, x, m_normed.data(), positions, s, block.attentionNorm);
        ops::linear(m_pool, m_normed.data(), positions, block.query, m_q.data());
        ops::linear(m_pool, m_normed.data(), positions, block.key, m_k.data());
        ops::linear(m_pool, m_normed.data(), positions, block.value, m_v.data());
        ops::attention(m_pool, m_q.data(), m_k.data(), m_v.data(), m_attended.data(), positions, positions, s, h.audioHeads, -1);
        ops::linear(m_pool, m_attended.data(), positions, block.out, x, true);

        ops::layerNorm(m_pool, x, m_normed.data(), positions, s, block.mlpNorm);
        ops::linear(m_pool, m_normed.data(), positions, block.mlpUp, m_hidden.data());
        ops::gelu(m_pool, m_hidden.data(), static_cast<std::int64_t>(m_hidden.size()));
        ops::linear(m_pool, m_hidden.data(), positions, block.mlpDown, x, true);
    }
    ops::layerNorm(m_pool, x, x, positions, s, w.encoderNorm);
    return true;
}

} // namespace quorvel::engine
