#pragma once

#include "platform/AudioPlayer.h"

// Plays WAV images through Qt Multimedia (a QAudioSink reading from memory); the alert sound is the
// display's bell, which needs a running QGuiApplication and is skipped without one.
class QtAudioPlayer final : public AudioPlayer
{
public:
    [[nodiscard]] std::unique_ptr<PlayingSound> playWav(const QByteArray &wav) override;
    void playAlertSound() override;
};
