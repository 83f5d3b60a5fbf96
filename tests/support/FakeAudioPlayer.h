#pragma once

#include "platform/AudioPlayer.h"

#include <QList>

#include <functional>

#include <memory>

// Records what it was asked to play. A sound "plays" until its handle is destroyed or the test lets it
// reach its end (finishPlaying); told to fail, the player refuses every WAV, as a player without an
// output device would.
class FakeAudioPlayer final : public AudioPlayer
{
public:
    [[nodiscard]] std::unique_ptr<PlayingSound> playWav(const QByteArray &wav) override;
    void playAlertSound() override { ++m_alertCount; }

    void setFailing(bool failing) { m_failing = failing; }
    // Runs each time a sound is released: Qt's PulseAudio sink runs the event loop as it is destroyed, so
    // whatever happens meanwhile (a key arriving) happens inside the release.
    void setWhileReleasing(std::function<void()> whileReleasing) { *m_whileReleasing = std::move(whileReleasing); }
    [[nodiscard]] const QList<QByteArray> &playedWavs() const { return m_played; }
    [[nodiscard]] int alertCount() const { return m_alertCount; }
    // Sounds started and not yet released by their owner.
    [[nodiscard]] int soundsPlaying() const { return *m_alive; }
    // Every sound started so far has played to its end: its handle reports it no longer plays.
    void finishPlaying() { ++*m_finishedUpTo; }

private:
    bool m_failing = false;
    QList<QByteArray> m_played;
    int m_alertCount = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<int> m_finishedUpTo = std::make_shared<int>(0); // sounds started before this "tick" ended
    std::shared_ptr<std::function<void()>> m_whileReleasing = std::make_shared<std::function<void()>>();
};
