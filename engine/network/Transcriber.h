#pragma once

#include "engine/audio/LogMel.h"
#include "engine/Result.h"
#include "engine/Transcript.h"
#include "engine/model/Vocabulary.h"

#include <random>
#include <span>
#include <stop_token>
#include <string_view>

namespace quorvel::engine {

// What window decoding needs from a model: the real encoder/decoder pair, or a scripted stand-in in tests.
class WindowModel {
public:
    virtual ~WindowModel() = default;
    [[nodiscard]] virtual const Vocabulary &vocabulary() const = 0;
    [[nodiscard]] virtual int textContext() const = 0;
    [[nodiscard]] virtual int windowFrames() const = 0;   // mel frames per window (2 × audio positions)
    // Encodes one window of [bins × windowFrames] mel values; false when stopped.
    [[nodiscard]] virtual bool beginWindow(std::span<const float> mel, std::stop_token stop) = 0;
    virtual void clearTokens() = 0;
    // Feeds tokens after those fed since clearTokens(); writes n_vocab logits for each row in `logitRows`.
    // An error when the model refuses the input (a token outside the vocabulary, past the text context).
    [[nodiscard]] virtual Result<void> feed(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits) = 0;
};

// zlib-compressed size ratio of a text (size / compressed size): repetitive, looping output scores high.
[[nodiscard]] float compressionRatio(std::string_view text);

// One window's decoding at one temperature.
struct WindowAttempt {
    std::vector<int> tokens;   // sampled tokens up to, not including, end-of-text
    float temperature = 0.0f;
    float averageLogProb = 0.0f;
    float firstTokenLogProb = 0.0f;
    float noSpeechProb = 0.0f;
    float compressionRatio = 0.0f;
    std::string text;
};

// Turns a log-mel spectrogram into segments: windows of 30 s, temperature fallback, quality thresholds,
// timestamp rules and seeking by the timestamps the model emits.
class Transcriber {
public:
    Transcriber(WindowModel &model, DecodeOptions options);

    [[nodiscard]] static Result<void> checkOptions(const DecodeOptions &options, const Vocabulary &vocabulary);

    // `contentFrames` = frames that hold audio; the spectrogram may go on with padding.
    [[nodiscard]] Result<Transcript> run(const MelSpectrogram &mel, int contentFrames, std::stop_token stop = {});

    // Decodes the window last passed to the model with fallback; nullopt when stopped or when the model refused
    // a token (refusal() then says why).
    [[nodiscard]] std::optional<WindowAttempt> decodeWithFallback(std::stop_token stop, Timings &timings);
    [[nodiscard]] const std::optional<Error> &refusal() const { return m_refusal; }

private:
    [[nodiscard]] std::optional<WindowAttempt> decodeAt(float temperature, std::stop_token stop);
    void applyFilters(std::vector<float> &logits, std::span<const int> sampled) const;
    [[nodiscard]] int choose(const std::vector<float> &logits, float temperature);
    [[nodiscard]] bool needsFallback(const WindowAttempt &attempt) const;

    WindowModel &m_model;
    DecodeOptions m_options;
    std::vector<int> m_prompt;
    int m_sotIndex = 0;
    std::mt19937_64 m_random;
    std::optional<Error> m_refusal;
};

} // namespace quorvel::engine
