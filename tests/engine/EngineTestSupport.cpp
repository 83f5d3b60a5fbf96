#include "tests/engine/EngineTestSupport.h"

#include "engine/network/AudioEncoder.h"
#include "engine/network/TextDecoder.h"

namespace quorvel::engine::testing {

bool SessionModel::beginWindow(std::span<const float> mel, std::stop_token stop)
{
    if (!m_session.encoder().encode(mel, features, stop))
        return false;
    m_session.decoder().setAudio(features);
    return true;
}

void SessionModel::clearTokens()
{
    m_session.decoder().clearTokens();
}

Result<void> SessionModel::feed(std::span<const int> tokens, std::span<const int> rows, std::span<float> logits)
{
    return m_session.decoder().feed(tokens, rows, logits);
}

} // namespace quorvel::engine::testing
