#pragma once

#include <QByteArray>

class AudioPlayer;

// Two short sine tones as feedback for start (rising), stop (falling) and cancel (low, falling).
// Synthesised anew each time and played from memory; when that cannot be played, the player's alert
// sound plays instead. GUI thread only. Returns at once and never fails the caller; it never runs the
// event loop either: the chime it replaces stops once the event loop runs again.
void playChime(double frequencyA, double frequencyB, float volume);

// The chime as a WAV image: 44.1 kHz mono 16-bit, 0.07 s of each tone with a 0.02 s gap, 14156 bytes.
[[nodiscard]] QByteArray chimeWav(double frequencyA, double frequencyB, float volume);

// The player every chime of the process goes through (not owned; null: chimes are silent). Installing
// another one, or null, first stops the chime that is still playing.
void installChimePlayer(AudioPlayer *player);
