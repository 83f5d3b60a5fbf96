#pragma once

#include <QString>

#include <optional>
#include <vector>

// What FFmpeg decodes from the best audio stream of a file, for tests that read back what was recorded:
// the sample rate, how many samples each channel holds, and the first channel as floats (filled only
// where the decoder hands out float or 16-bit samples).
struct DecodedAudio
{
    int rate = 0;
    qint64 sampleCount = 0;
    std::vector<float> samples;
};

// No value when FFmpeg cannot open the file, finds no audio stream in it or cannot open its decoder.
std::optional<DecodedAudio> decodeAudio(const QString &path);
