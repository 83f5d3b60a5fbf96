#include "FakeAudioPlayer.h"

namespace {

class FakeSound final : public PlayingSound
{
public:
    FakeSound(std::shared_ptr<int> alive, std::shared_ptr<int> finishedUpTo, std::shared_ptr<std::function<void()>> whileReleasing)
        : m_alive(std::move(alive))
        , m_finishedUpTo(std::move(finishedUpTo))
        , m_whileReleasing(std::move(whileReleasing))
        , m_startedAt(*m_finishedUpTo)
    {
        ++*m_alive;
    }
    ~FakeSound() override
    {
        --*m_alive;
        if (*m_whileReleasing)
            (*m_whileReleasing)();
    }
    [[nodiscard]] bool isPlaying() const override { return *m_finishedUpTo == m_startedAt; }

private:
    std::shared_ptr<int> m_alive;
    std::shared_ptr<int> m_finishedUpTo;
    std::shared_ptr<std::function<void()>> m_whileReleasing;
    int m_startedAt;
};

} // namespace

std::unique_ptr<PlayingSound> FakeAudioPlayer::playWav(const QByteArray &wav)
{
    if (m_failing)
        return nullptr;
    m_played.append(wav);
    return std::make_unique<FakeSound>(m_alive, m_finishedUpTo, m_whileReleasing);
}
