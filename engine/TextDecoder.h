#pragma once

#include "engine/Model.h"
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

    // Feeds `tokens` at the next positions (the caller keeps the total below textContext) and writes the logits
    // of the rows listed in `logitRows` (indexes into `tokens`) to `logits`, n_vocab floats per row.
    void feed(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits);

private:
    const Model &m_model;
    ThreadPool &m_pool;
    int m_cached = 0;
    std::vector<std::vector<float>> m_selfKeys, m_selfValues;     // per layer [textContext × width]
    std::vector<std::vector<float>> m_crossKeys, m_crossValues;   // per layer [audioContext × width]
    std::vector<float> m_x, m_normed, m_q, m_k, m_v, m_attended, m_hidden;
};

} // namespace quorvel::engine
