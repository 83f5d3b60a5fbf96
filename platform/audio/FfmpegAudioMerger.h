#pragma once

#include "platform/AudioMerger.h"

// Mixes the two WAVs block by block (memory stays flat whatever the meeting's length) and encodes the sum
// with FFmpeg's AAC encoder into an MP4 container ("recording.m4a"). The encoder's priming is written as
// an edit list, so the decoded length is the longer track's.
class FfmpegAudioMerger final : public AudioMerger
{
public:
    static constexpr int kBitRate = 48000;

    [[nodiscard]] std::optional<QString> merge(const QString &micPath, const QString &systemPath,
                                               const QString &outputPath) override;
    [[nodiscard]] std::optional<double> durationOf(const QString &path) override;
};
