#include "engine/network/TextDecoder.h"

#include "engine/kernels/attention/HalfCacheAttention.h"
#include "engine/kernels/packing/WeightPanels.h"
#include "engine/network/TensorOps.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvel::engine {

TextDecoder::TextDecoder(const Model &model, ThreadPool &pool)
    : m_model(model)
    , m_pool(pool)
    , m_products(pool, model.instructionSet(), model.computePath())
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
    if (m_products.path == ComputePath::Bf16)
        setAudioAs<Bf16>(features);
    else
        setAudioAs<float>(features);
    m_cached = 0;
}

template <typename T>
void TextDecoder::setAudioAs(std::span<const float> features)
{
    const auto &h = m_model.hyperparameters();
    const auto &blocks = m_model.weights().decoderBlocks;
    const std::size_t size = static_cast<std::size_t>(h.audioContext) * static_cast<std::size_t>(h.textWidth);
    const T *x;
    if constexpr (std::is_same_v<T, float>) {
        x = features.data();
    } else {
        m_bf16Features.resize(size);
        T *converted = m_bf16Features.data();
        m_pool.parallelFor(static_cast<std::int64_t>(size), [&](std::int64_t begin, std::int64_t end) {
            for (auto i = begin; i < end; ++i)
                converted[i] = ops::productInput<T>(features[static_cast<std::size_t>(i)]);
        }, 65536);
        x = converted;
    }
    m_crossScratch.resize(size);
    for (std::size_t l = 0; l < blocks.size(); ++l) {
        m_crossKeys[l].resize(size);
        m_crossValues[l].resize(size);
        ops::linear(m_products, x, h.audioContext, blocks[l].crossKey, m_crossScratch.data());
        decoding::toHalves(m_pool, m_crossScratch.data(), m_crossKeys[l].data(), size);
        ops::linear(m_products, x, h.audioContext, blocks[l].crossValue, m_crossScratch.data());
        decoding::toHalves(m_pool, m_crossScratch.data(), m_crossValues[l].data(), size);
    }
}

Result<void> TextDecoder::feed(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits)
{
    const auto &h = m_model.hyperparameters();
    const auto refuse = [](const std::string &why) { return makeError(ErrorCode::BadOptions, "decoder input refused: " + why); };
    for (const int token : tokens) {
        if (token < 0 || token >= h.vocabSize)
            return refuse("token id " + std::to_string(token) + " is outside the vocabulary of " + std::to_string(h.vocabSize));
    }
    if (static_cast<std::int64_t>(tokens.size()) > h.textContext - m_cached)
        return refuse(std::to_string(tokens.size()) + " tokens after " + std::to_string(m_cached) + " run past the text context of "
                      + std::to_string(h.textContext));
    for (const int row : logitRows) {
        if (row < 0 || static_cast<std::size_t>(row) >= tokens.size())
            return refuse("logit row " + std::to_string(row) + " is not one of the " + std::to_string(tokens.size()) + " tokens");
    }
    if (logits.size() < logitRows.size() * static_cast<std::size_t>(h.vocabSize))
        return refuse("room for " + std::to_string(logits.size()) + " logits, not " + std::to_string(logitRows.size()) + " rows");
    if (tokens.empty())
        return {};
    feedTokens(tokens, logitRows, logits);
    return {};
}

void TextDecoder::feedTokens(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits)
{
    const auto &h = m_model.hyperparameters();
    const auto &w = m_model.weights();
    const int s = h.textWidth;
    const int n = static_cast<int>(tokens.size());
    const int start = m_cached;
    const auto size = static_cast<std::size_t>(n) * s;
    m_x.resize(size);
    m_q.resize(size);
    m_up.resize(size * 4);
    m_normed.resize(size);
    m_attended.resize(size);

    for (int i = 0; i < n; ++i) {
        const int token = tokens[static_cast<std::size_t>(i)];
        const float *position = w.decoderPositions.data() + static_cast<std::size_t>(start + i) * s;
        float *row = m_x.data() + static_cast<std::size_t>(i) * s;
        rowsToFloat(w.tokenEmbedding, token, 1, row);
        for (int c = 0; c < s; ++c)
            row[c] += position[c];
    }

    float *x = m_x.data();
    float *normed = m_normed.data();
    float *attended = m_attended.data();
    for (std::size_t l = 0; l < w.decoderBlocks.size(); ++l) {
        const auto &block = w.decoderBlocks[l];
        float *keys = m_selfKeys[l].data();
        float *values = m_selfValues[l].data();
        ops::layerNorm(m_pool, x, normed, n, s, block.attentionNorm);
        ops::linear(m_products, normed, n, block.query, m_q.data());
        ops::linear(m_products, normed, n, block.key, keys + static_cast<std::size_t>(start) * s);
        ops::linear(m_products, normed, n, block.value, values + static_cast<std::size_t>(start) * s);
        ops::attention(m_pool, m_q.data(), keys, values, attended, n, start + n, s, h.textHeads, start);
        ops::linear(m_products, attended, n, block.out, x, true);

        ops::layerNorm(m_pool, x, normed, n, s, block.crossNorm);
        ops::linear(m_products, normed, n, block.crossQuery, m_q.data());
        decoding::attentionOverHalves(m_pool, m_model.instructionSet(), m_q.data(), m_crossKeys[l].data(), m_crossValues[l].data(),
                                      attended, n, h.audioContext, s, h.textHeads);
        ops::linear(m_products, attended, n, block.crossOut, x, true);

        ops::layerNorm(m_pool, x, normed, n, s, block.mlpNorm);
        ops::linear(m_products, normed, n, block.mlpUp, m_up.data());
        ops::gelu(m_pool, m_up.data(), m_up.data(), static_cast<std::int64_t>(size) * 4);
        ops::linear(m_products, m_up.data(), n, block.mlpDown, x, true);
    }
    m_cached = start + n;

    for (std::size_t r = 0; r < logitRows.size(); ++r) {
        const float *row = x + static_cast<std::size_t>(logitRows[r]) * s;
        ops::layerNorm(m_pool, row, normed, 1, s, w.decoderNorm);
        ops::linear(m_products, normed, 1, w.tokenEmbedding, logits.data() + r * static_cast<std::size_t>(h.vocabSize));
    }
}

} // namespace quorvel::engine
