#pragma once

#include <QString>

#include <optional>

// Mixes a meeting's two tracks into its one audio file.
class AudioMerger
{
public:
    virtual ~AudioMerger() = default;

    // Reads two 16 kHz mono 16-bit WAV files, sums them from time zero at full volume (saturating at the
    // sample range) for the length of the longer one, and writes AAC audio in an MP4 container at
    // `outputPath`. The error's description when it fails; a partial output may then be left behind.
    // Blocks for as long as the work takes: call it off the GUI thread. Safe to call from any thread.
    [[nodiscard]] virtual std::optional<QString> merge(const QString &micPath, const QString &systemPath,
                                                       const QString &outputPath) = 0;
};
