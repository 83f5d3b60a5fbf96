#pragma once

#include "platform/AudioChunk.h"

#include <QByteArray>

#include <optional>

// The canonical 44-byte header of a PCM WAV file ("RIFF", "WAVE", a 16-byte "fmt " chunk, "data"),
// all numbers little-endian. `dataBytes` is the size of the sample data that follows it.
[[nodiscard]] QByteArray pcmWavHeader(int sampleRateHz, int channelCount, int bitsPerSample, quint32 dataBytes);

inline constexpr int kPcmWavHeaderBytes = 44;

struct PcmWav {
    AudioStreamFormat format;
    QByteArray samples;          // the "data" chunk, cut to whole frames and to the bytes present
};

// Reads a WAV image whose samples are 8, 16 or 32-bit integer or 32-bit float PCM. Bounds-checked
// throughout: anything else, or a damaged image, gives nothing.
[[nodiscard]] std::optional<PcmWav> parsePcmWav(const QByteArray &bytes);
