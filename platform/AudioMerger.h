#pragma once

#include <QString>

#include <atomic>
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

    // The seconds of audio in a file a merge wrote; no value when it cannot be read. Safe from any thread.
    [[nodiscard]] virtual std::optional<double> durationOf(const QString &path) = 0;

    // For quitting, which never waits for a merge: the next start can do it again from the WAVs. The
    // merges under way end soon with an error, as does every later one. Safe from any thread.
    void stop() { m_stopped.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool isStopped() const { return m_stopped.load(std::memory_order_relaxed); }
    // What a stopped merge fails with.
    static inline const QString stoppedError = QStringLiteral("The merge was stopped for quitting");

private:
    std::atomic<bool> m_stopped{false};
};
