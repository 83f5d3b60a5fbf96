#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::engine {

enum class Task { Transcribe, Translate };

// How windows are decoded. The defaults are the options the application uses.
struct DecodeOptions {
    std::string language = "en";   // ignored by English-only models
    Task task = Task::Transcribe;
    float temperature = 0.0f;       // first attempt; each fallback adds temperatureIncrement
    float temperatureIncrement = 0.2f;
    int maxFallbacks = 5;
    int sampleLength = 224;         // most tokens sampled per window
    int topK = 5;                   // candidates sampled from above temperature 0
    bool timestamps = true;
    std::optional<float> maxInitialTimestamp;   // seconds; none = the first timestamp may be anywhere
    float windowClipTime = 1.0f;    // seconds at the end of a window that seeking does not trust
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    std::uint64_t seed = 0;         // of the sampler above temperature 0, so runs are repeatable
    // For benchmarks only: when above 0, every window decodes exactly this many tokens (end-of-text suppressed,
    // no fallback, no silence skip) and seeking goes window by window, so that a random-weight model costs what
    // a real dictation of that length does.
    int fixedTokens = 0;
};

struct Segment {
    double start = 0.0;   // seconds from the start of the audio
    double end = 0.0;
    std::string text;     // plain text, trimmed; never holds special or timestamp tokens
    std::vector<int> tokens;
    float temperature = 0.0f;
    float averageLogProb = 0.0f;
    float noSpeechProb = 0.0f;
    float compressionRatio = 0.0f;
};

struct Timings {
    std::chrono::duration<double> mel{};
    std::chrono::duration<double> encode{};
    std::chrono::duration<double> decode{};
    int windows = 0;
    int fallbacks = 0;
    int sampledTokens = 0;
};

struct Transcript {
    std::vector<Segment> segments;
    Timings timings;

    // The segments' texts in order, joined by single spaces.
    [[nodiscard]] std::string text() const
    {
        std::string joined;
        for (const auto &segment : segments) {
            if (segment.text.empty())
                continue;
            if (!joined.empty())
                joined += ' ';
            joined += segment.text;
        }
        return joined;
    }
};

} // namespace quorvel::engine
