#include "core/Chime.h"

#include "platform/AudioPlayer.h"
#include "platform/Observable.h"
#include "platform/audio/WavFormat.h"

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kSampleRateHz = 44100;
constexpr int kToneSamples = 3087;          // 0.07 s
constexpr int kGapSamples = 882;            // 0.02 s
constexpr int kSecondToneStart = kToneSamples + kGapSamples;
constexpr int kTotalSamples = kSecondToneStart + kToneSamples;   // 7056, 0.16 s
constexpr double kTwoPi = 6.283185307179586;

void synthesiseTone(std::array<float, kTotalSamples> &buffer, int start, double frequency, float volume)
{
    for (int i = 0; i < kToneSamples; ++i) {
        float value = float(std::sin((frequency * kTwoPi) * (double(i) / kSampleRateHz)));
        const double progress = double(i) / kToneSamples;
        if (progress < 0.3)
            value *= float(progress / 0.3);            // fade in over the first 30 %
        if (progress > 0.7)
            value *= float((1.0 - progress) / 0.3);    // fade out over the last 30 %
        buffer[size_t(start + i)] = value * volume;
    }
}

qint16 toInt16(float sample)
{
    if (sample >= 1.0f)
        return 32767;
    return qint16(std::max(sample, -1.0f) * 32767.0f);   // the conversion cuts toward zero
}

// The one process-wide chime slot: the player in use and the sound of the latest chime, which lives
// until the next chime replaces it (and so stops it, if it still plays).
struct ChimeSlot {
    AudioPlayer *player = nullptr;
    std::unique_ptr<PlayingSound> sound;
    // Chimes replaced by a later one, released from the event loop.
    std::vector<std::unique_ptr<PlayingSound>> replaced;
    bool releasedWithApplication = false;
};

// Deliberately never freed: a process that ends without a quit (Qt's display connection calls exit() when
// the X server or the compositor goes away) tears static storage down after the audio system, and a sound
// destroyed then crashes. At a quit the sound goes with the player's uninstall or the application object.
ChimeSlot &chimeSlot()
{
    static auto *const slot = new ChimeSlot;
    return *slot;
}

// Qt's PulseAudio sink runs the event loop while it is destroyed, so a chime replaced inside the caller
// would run whatever is queued inside the caller too: a key's handler half way through starting a recording
// would find the key's release handled before it had shown the overlay. The replaced chime goes from the
// event loop instead, once the caller has returned.
void releaseLater(std::unique_ptr<PlayingSound> sound)
{
    ChimeSlot &slot = chimeSlot();
    QCoreApplication *application = QCoreApplication::instance();
    if (!sound || !application)
        return; // nothing to release, or no event loop to release it from: it goes here
    const bool posted = !slot.replaced.empty();
    slot.replaced.push_back(std::move(sound));
    if (posted)
        return;
    QMetaObject::invokeMethod(
        application,
        [] {
            // Taken out first: a chime played while these go starts a list of its own.
            const auto released = std::exchange(chimeSlot().replaced, {});
        },
        Qt::QueuedConnection);
}

} // namespace

QByteArray chimeWav(double frequencyA, double frequencyB, float volume)
{
    std::array<float, kTotalSamples> samples{};
    synthesiseTone(samples, 0, frequencyA, volume);
    synthesiseTone(samples, kSecondToneStart, frequencyB, volume);

    QByteArray wav = pcmWavHeader(kSampleRateHz, 1, 16, kTotalSamples * 2);
    wav.reserve(kPcmWavHeaderBytes + kTotalSamples * 2);
    for (const float sample : samples) {
        char bytes[2];
        qToLittleEndian(toInt16(sample), bytes);
        wav.append(bytes, 2);
    }
    return wav;
}

void playChime(double frequencyA, double frequencyB, float volume)
{
    assertGuiThread();
    ChimeSlot &slot = chimeSlot();
    if (!slot.player)
        return;
    if (auto sound = slot.player->playWav(chimeWav(frequencyA, frequencyB, volume)))
        releaseLater(std::exchange(slot.sound, std::move(sound)));   // the previous chime stops soon after
    else
        slot.player->playAlertSound();
}

void installChimePlayer(AudioPlayer *player)
{
    assertGuiThread();
    ChimeSlot &slot = chimeSlot();
    slot.sound.reset();
    slot.replaced.clear();
    slot.player = player;
    // A sound still playing at exit belongs to the audio system of the application object: let it go
    // with that object, not later with the static slot.
    if (player && QCoreApplication::instance() && !std::exchange(slot.releasedWithApplication, true)) {
        qAddPostRoutine([] {
            ChimeSlot &released = chimeSlot();
            released.sound.reset();
            released.replaced.clear();
            released.player = nullptr;
            released.releasedWithApplication = false;
        });
    }
}
