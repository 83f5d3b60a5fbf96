#include "FakeAudioPlayer.h"

namespace {

class FakeSound final : public PlayingSound
{
public:
    explicit FakeSound(std::shared_ptr<int> alive)
        : m_alive(std::move(alive))
    {
        ++*m_alive;
    }
    ~FakeSound() override { --*m_alive; }
    [[nodiscard]] bool isPlaying() const override { return true; }

private:
    std::shared_ptr<int> m_alive;
};

} // namespace

std::unique_ptr<PlayingSound> FakeAudioPlayer::playWav(const QByteArray &wav)
{
    if (m_failing)
        return nullptr;
    m_played.append(wav);
    return std::make_unique<FakeSound>(m_alive);
}
