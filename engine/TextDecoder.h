#pragma once

#include "engine/Model.h"
#include "engine/Result.h"
#include "engine/ThreadPool.h"

#include <span>
#include <vector>

namespace quorvel::engine {

// The text decoder of one session: self-attention cache of the tokens fed so far and the cross-attention
// keys/values of the current window's audio features.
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

private:
    // The inputs of the matrix products, in the type the model's compute path multiplies.
    template <typename T>
    struct ProductInputs {
        std::vector<T> normed, attended, hidden, features;
    };

    template <typename T>
    void setAudioAs(ProductInputs<T> &inputs, std::span<const float> features);
    template <typename T>
    void feedAs(ProductInputs<T> &inputs, std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits);

    const Model &m_model;
    ThreadPool &m_pool;
    int m_cached = 0;
    std::vector<std::vector<float>> m_selfKeys, m_selfValues;     // per layer [textContext × width]
    std::vector<std::vector<float>> m_crossKeys, m_crossValues;   // per layer [audioContext × width]
    ProductInputs<float> m_f32;
    ProductInputs<Bf16> m_bf16;
    std::vector<float> m_x, m_q, m_up;
};

} // namespace quorvel::engine
