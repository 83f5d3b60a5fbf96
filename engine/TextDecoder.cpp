#include "engine/TextDecoder.h"

#include "engine/TensorOps.h"

#include <algorithm>
#include <cstring>

namespace quorvel::engine {

TextDecoder::TextDecoder(const Model &model, ThreadPool &pool)
    : m_model(model)
    , m_pool(pool)
{
    const auto &h = model.hyperparameters();
    const auto layers = static_cast<std::size_t>(h.textLayers);
    const std::size_t s = static_cast<std::size_t>(h.textWidth);
    m_selfKeys.assign(layers, std::vector<float>(static_cast<std::size_t>(h.textContext) * s));
    m_selfValues.assign(layers, std::vector<float>(static_cast<std::size_t>(h.textContext) * s));
    m_crossKeys.assign(layers, {});
    m_crossValues.assign(layers, {});
}

void TextDecoder::setAudio(std::span<const float> features)
{
    const auto &h = m_model.hyperparameters();
    const auto &blocks = m_model.weights().decoderBlocks;
    const std::size_t size = static_cast<std::size_t>(h.audioContext) * static_cast<std::size_t>(h.textWidth);
    for (std::size_t l = 0; l < blocks.size(); ++l) {
        m_crossKeys[l].resize(size);
        m_crossValues[l].resize(size);
        ops::linear(m_pool, features.data(), h.audioContext, blocks[l].crossKey, m_crossKeys[l].data());
        ops::linear(m_pool, features.data(), h.audioContext, blocks[l].crossValue, m_crossValues[l].data());
    }
    m_cached = 0;
}

void TextDecoder::feed(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits)
{
    const auto &h = m_model.hyperparameters();
    const auto &w = m_model.weights();
    const int s = h.textWidth;
    const int n = static_cast<int>(tokens.size());
    const int start = m_cached;
    const auto size = static_cast<std::size_t>(n) * s;
    m_x.resize(size);
    m_normed.resize(size);
    m_q.resize(size);
    m_attended.resize(size);
    m_hidden.resize(size * 4);

    for (int i = 0; i < n; ++i) {
        const int token = std::clamp(tokens[static_cast<std::size_t>(i)], 0, h.vocabSize - 1);
        const float *embedding = w.tokenEmbedding.data() + static_cast<std::size_t>(token) * s;
        const float *position = w.decoderPositions.data() + static_cast<std::size_t>(start + i) * s;
        float *row = m_x.data() + static_cast<std::size_t>(i) * s;
        for (int c = 0; c < s; ++c)
            row[c] = embedding[c] + position[c];
    }

    float *x = m_x.data();
    for (std::size_t l = 0; l < w.decoderBlocks.size(); ++l) {
        const auto &block = w.decoderBlocks[l];
        float *keys = m_selfKeys[l].data();
        float *values = m_selfValues[l].data();
        ops::layerNorm(m_pool, x, m_normed.data(), n, s, block.attentionNorm);
        ops::linear(m_pool, m_normed.data(), n, block.query, m_q.data());
        ops::linear(m_pool, m_normed.data(), n, block.key, keys + static_cast<std::size_t>(start) * s);
        ops::linear(m_pool, m_normed.data(), n, block.value, values + static_cast<std::size_t>(start) * s);
        ops::attention(m_pool, m_q.data(), keys, values, m_attended.data(), n, start + n, s, h.textHeads, start);
        ops::linear(m_pool, m_attended.data(), n, block.out, x, true);

        ops::layerNorm(m_pool, x, m_normed.data(), n, s, block.crossNorm);
        ops::linear(m_pool, m_normed.data(), n, block.crossQuery, m_q.data());
        ops::attention(m_pool, m_q.data(), m_crossKeys[l].data(), m_crossValues[l].data(), m_attended.data(), n,
                       h.audioContext, s, h.textHeads, -1);
        ops::linear(m_pool, m_attended.data(), n, block.crossOut, x, true);

        ops::layerNorm(m_pool, x, m_normed.data(), n, s, block.mlpNorm);
        ops::linear(m_pool, m_normed.data(), n, block.mlpUp, m_hidden.data());
        ops::gelu(m_pool, m_hidden.data(), static_cast<std::int64_t>(size) * 4);
        ops::linear(m_pool, m_hidden.data(), n, block.mlpDown, x, true);
    }
    m_cached = start + n;

    for (std::size_t r = 0; r < logitRows.size(); ++r) {
        const float *row = x + static_cast<std::size_t>(logitRows[r]) * s;
        ops::layerNorm(m_pool, row, m_normed.data(), 1, s, w.decoderNorm);
        ops::gemm(m_pool, true, 1, h.vocabSize, s, 1.0f, m_normed.data(), s, w.tokenEmbedding.data(), s, 0.0f,
                  logits.data() + r * static_cast<std::size_t>(h.vocabSize), h.vocabSize);
    }
}

} // namespace quorvel::engine
