#include "workbench/AudioPlaybackService.h"

#include "platform/AudioPlayer.h"
#include "platform/Clock.h"
#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// How often the end of playback is looked for: well under what a user notices on a play button.
constexpr Clock::Duration kEndWatchInterval = 100ms;
} // namespace

AudioPlaybackService::AudioPlaybackService(AudioPlayer &player, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_clock(clock)
{
}

AudioPlaybackService::~AudioPlaybackService() = default;

bool AudioPlaybackService::play(const QString &wavPath)
{
    if (!QFileInfo(wavPath).isFile())
        return false;
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) {
        printConsoleLine(u"Playback failed: "_s + file.errorString());
        return false;
    }
    std::unique_ptr<PlayingSound> sound = m_player.playWav(file.readAll());
    if (!sound) {
        printConsoleLine(u"Playback failed: "_s + wavPath + u" is not a WAV file the audio output can play"_s);
        return false;
    }
    const bool wasPlaying = isPlaying();
    m_sound = std::move(sound);
    m_endWatch = m_clock.callEvery(kEndWatchInterval, this, [this] { checkEnd(); });
    if (!wasPlaying)
        Q_EMIT isPlayingChanged();
    return true;
}

void AudioPlaybackService::stop()
{
    if (isPlaying())
        release();
}

void AudioPlaybackService::checkEnd()
{
    if (m_sound && !m_sound->isPlaying()) {
        release();
        Q_EMIT finished();
    }
}

void AudioPlaybackService::release()
{
    m_endWatch.reset();
    m_sound.reset();
    Q_EMIT isPlayingChanged();
}
