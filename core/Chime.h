#pragma once

// Two short sine tones as feedback for start (rising), stop (falling) and cancel (low, falling).
void playChime(double frequencyA, double frequencyB, float volume);
