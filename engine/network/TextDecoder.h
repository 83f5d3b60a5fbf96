#pragma once

#include "engine/model/Model.h"
#include "engine/Result.h"
#include "engine/network/TensorOps.h"
#include "engine/runtime/ThreadPool.h"

#include <cstdint>

#include <span>
#include <vector>

namespace quorvel::engine {

// The text decoder of one session: self-attention cache of the tokens fed so far (f32) and the cross-attention
// keys/values of the current window's audio features (f16: the largest read of a token after the weights).
// A token's products run in f32 on both compute paths, on the weights as the file holds them.
class TextDecoder {
public:
    TextDecoder(const Model &model, ThreadPool &pool);

    // Computes the cross-attention cache from [audioContext × width] features and clears the token cache.
    void setAudio(std::span<const float> features);
    void clearTokens() { m_cached = 0; }
    [[nodiscard]] int cachedTokens() const { return m_cached; }

    // Feeds `tokens` at the next positions and writes the logits of the rows listed in `logitRows` (indexes into
    // `tokens`) to `logits`, n_vocab floats per row. Refuses, changing nothing, a token outside the vocabulary,
    // tokens that would run past the text context, a row outside `tokens` or too few logits.
    [[nodiscard]] Result<void> feed(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits);

    // How its products run (the cross-attention cache's are many-row products): see AudioEncoder::products.
    [[nodiscard]] ops::Products &products() { return m_products; }

private:
    template <typename T>
    void setAudioAs(std::span<const float> features);
    void feedTokens(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits);

    const Model &m_model;
    ThreadPool &m_pool;
    ops::Products m_products;
    int m_cached = 0;
    std::vector<std::vector<float>> m_selfKeys, m_selfValues;             // per layer [textContext × width]
    std::vector<std::vector<std::uint16_t>> m_crossKeys, m_crossValues;   // per layer [audioContext × width]
    std::vector<float> m_crossScratch;                                    // one layer's keys or values in f32
    std::vector<Bf16> m_bf16Features;
    std::vector<float> m_x, m_q, m_up, m_normed, m_attended;
};

} // namespace quorvel::engine
