#pragma once

#include <QByteArray>

#include <memory>

// A sound that was started by an AudioPlayer. It keeps playing until it ends or the handle is destroyed;
// destroying it stops the sound at once.
class PlayingSound
{
public:
    virtual ~PlayingSound() = default;
    [[nodiscard]] virtual bool isPlaying() const = 0;
};

// Plays short sounds on the default audio output. Used on the GUI thread.
class AudioPlayer
{
public:
    virtual ~AudioPlayer() = default;

    // Starts playing a complete WAV image (PCM) held in memory. Null when the bytes are not a playable
    // WAV or the output cannot be opened; nothing plays then.
    [[nodiscard]] virtual std::unique_ptr<PlayingSound> playWav(const QByteArray &wav) = 0;
    // The desktop's own short alert sound, for when a sound of ours cannot be played.
    virtual void playAlertSound() = 0;
};
