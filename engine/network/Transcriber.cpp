#include "engine/network/Transcriber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <zlib.h>

namespace quorvel::engine {
namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr double kSecondsPerFrame = 0.01;
constexpr int kFramesPerTimestamp = 2;   // one timestamp step = 0.02 s = one encoder position
constexpr int kBlankToken = 220;         // " "

using Clock = std::chrono::steady_clock;

std::string trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

float logSumExp(std::span<const float> values)
{
    float maximum = kNegativeInfinity;
    for (const float v : values)
        maximum = std::max(maximum, v);
    if (!std::isfinite(maximum))
        return maximum;
    double sum = 0.0;
    for (const float v : values)
        sum += std::exp(static_cast<double>(v - maximum));
    return maximum + static_cast<float>(std::log(sum));
}

struct Piece {
    std::vector<int> tokens;
    int startFrame = 0;   // relative to the window
    int endFrame = 0;
};

} // namespace

float compressionRatio(std::string_view text)
{
    if (text.empty())
        return 0.0f;
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef *>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK || size == 0)
        return 0.0f;
    return static_cast<float>(text.size()) / static_cast<float>(size);
}

Transcriber::Transcriber(WindowModel &model, DecodeOptions options)
    : m_model(model)
    , m_options(std::move(options))
    , m_random(m_options.seed)
{
    const auto &vocabulary = model.vocabulary();
    const auto &special = vocabulary.special();
    m_prompt.push_back(special.startOfTranscript);
    m_sotIndex = 0;
    if (vocabulary.isMultilingual()) {
        m_prompt.push_back(vocabulary.languageToken(m_options.language).value_or(special.firstLanguage));
        m_prompt.push_back(m_options.task == Task::Translate ? special.translate : special.transcribe);
    }
    if (!m_options.timestamps)
        m_prompt.push_back(special.noTimestamps);
    if (m_options.fixedTokens > 0) {
        m_options.sampleLength = m_options.fixedTokens;
        m_options.maxFallbacks = 0;
        m_options.noSpeechThreshold.reset();
        m_options.suppressTokens.push_back(special.endOfText);
    }
}

Result<void> Transcriber::checkOptions(const DecodeOptions &options, const Vocabulary &vocabulary)
{
    auto bad = [](const std::string &text) { return makeError(ErrorCode::BadOptions, "bad decoding options: " + text); };
    if (vocabulary.isMultilingual()) {
        if (!vocabulary.languageToken(options.language))
            return bad("unknown language '" + options.language + "'");
    } else if (options.language != "en" || options.task != Task::Transcribe) {
        return bad("an English-only model transcribes English only");
    }
    if (!(options.temperature >= 0.0f && options.temperature <= 10.0f) || !(options.temperatureIncrement >= 0.0f)
        || options.maxFallbacks < 0 || options.maxFallbacks > 100)
        return bad("temperatures must be between 0 and 10 with at most 100 fallbacks");
    if (options.sampleLength < 1 || options.topK < 1 || options.fixedTokens < 0)
        return bad("sample length and top-k must be at least 1");
    if (!(options.windowClipTime >= 0.0f && options.windowClipTime < 30.0f))
        return bad("window clip time must be between 0 and 30 s");
    for (const int token : options.suppressTokens) {
        if (token < 0 || token >= vocabulary.size())
            return bad("suppressed token " + std::to_string(token) + " is not in the vocabulary");
    }
    return {};
}

void Transcriber::applyFilters(std::vector<float> &logits, std::span<const int> sampled) const
{
    const auto &vocabulary = m_model.vocabulary();
    const auto &special = vocabulary.special();
    const int size = vocabulary.size();
    const auto fill = [&](int begin, int end) {
        std::fill(logits.begin() + std::clamp(begin, 0, size), logits.begin() + std::clamp(end, 0, size), kNegativeInfinity);
    };
    if (m_options.suppressBlank && sampled.empty()) {
        fill(kBlankToken, kBlankToken + 1);
        fill(special.endOfText, special.endOfText + 1);
    }
    for (const int token : m_options.suppressTokens)
        fill(token, token + 1);
    if (!m_options.timestamps)
        return;

    const int begin = special.timestampBegin;
    fill(special.noTimestamps, special.noTimestamps + 1);
    const std::size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= begin;
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= begin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            fill(begin, size);   // a segment was just opened: text or end-of-text comes next
        else
            fill(0, special.endOfText);   // a segment was just closed: a timestamp or end-of-text comes next
    }
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it) {
        if (*it >= begin) {
            // Time never goes back, and a segment's end lies after its start.
            fill(begin, (lastWasTimestamp && !penultimateWasTimestamp) ? *it : *it + 1);
            break;
        }
    }
    if (sampled.empty()) {
        fill(0, begin);
        if (m_options.maxInitialTimestamp)
            fill(begin + static_cast<int>(std::lround(*m_options.maxInitialTimestamp / 0.02f)) + 1, size);
    }

    // When the timestamps together are likelier than any single text token, a timestamp it is.
    const float all = logSumExp(logits);
    const float timestampMass = logSumExp(std::span<const float>(logits).subspan(static_cast<std::size_t>(begin))) - all;
    float bestText = kNegativeInfinity;
    for (int i = 0; i < begin; ++i)
        bestText = std::max(bestText, logits[static_cast<std::size_t>(i)]);
    if (timestampMass > bestText - all)
        fill(0, begin);
}

int Transcriber::choose(const std::vector<float> &logits, float temperature)
{
    const int fallback = m_model.vocabulary().special().endOfText;
    if (temperature <= 0.0f) {
        const auto best = std::max_element(logits.begin(), logits.end());
        return std::isfinite(*best) ? static_cast<int>(best - logits.begin()) : fallback;
    }
    std::vector<std::pair<float, int>> candidates;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (std::isfinite(logits[i]))
            candidates.emplace_back(logits[i], static_cast<int>(i));
    }
    if (candidates.empty())
        return fallback;
    const auto k = std::min(candidates.size(), static_cast<std::size_t>(m_options.topK));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<double> weights(k);
    for (std::size_t i = 0; i < k; ++i)
        weights[i] = std::exp(static_cast<double>(candidates[i].first - candidates[0].first) / temperature);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    return candidates[pick(m_random)].second;
}

std::optional<WindowAttempt> Transcriber::decodeAt(float temperature, std::stop_token stop)
{
    const auto &vocabulary = m_model.vocabulary();
    const auto &special = vocabulary.special();
    const auto size = static_cast<std::size_t>(vocabulary.size());
    const int promptLength = static_cast<int>(m_prompt.size());
    const int limit = std::min(m_options.sampleLength, m_model.textContext() - promptLength);

    m_model.clearTokens();
    std::vector<float> logits(2 * size);
    const int lastRow = promptLength - 1;
    std::vector<int> rows{m_sotIndex};
    if (lastRow != m_sotIndex)
        rows.push_back(lastRow);
    if (auto fed = m_model.feed(m_prompt, rows, logits); !fed) {
        m_refusal = fed.error();
        return std::nullopt;
    }

    WindowAttempt attempt;
    attempt.temperature = temperature;
    {
        // Probability of "no speech" at the start-of-transcript position, before any filtering.
        const std::span<const float> sotRow(logits.data(), size);
        attempt.noSpeechProb = std::exp(sotRow[static_cast<std::size_t>(special.noSpeech)] - logSumExp(sotRow));
    }
    std::vector<float> current(logits.begin() + static_cast<std::ptrdiff_t>((rows.size() - 1) * size),
                               logits.begin() + static_cast<std::ptrdiff_t>(rows.size() * size));
    double sum = 0.0;
    for (int step = 0; limit > 0; ++step) {
        if (stop.stop_requested())
            return std::nullopt;
        applyFilters(current, attempt.tokens);
        const float normaliser = logSumExp(current);
        const int token = choose(current, temperature);
        const float logProb = current[static_cast<std::size_t>(token)] - normaliser;
        sum += std::isfinite(logProb) ? logProb : -1e4;
        if (step == 0)
            attempt.firstTokenLogProb = logProb;
        if (token == special.endOfText)
            break;
        attempt.tokens.push_back(token);
        if (static_cast<int>(attempt.tokens.size()) >= limit)
            break;
        const int next[] = {token};
        const int row[] = {0};
        if (auto fed = m_model.feed(next, row, current); !fed) {
            m_refusal = fed.error();
            return std::nullopt;
        }
    }
    attempt.averageLogProb = static_cast<float>(sum / static_cast<double>(attempt.tokens.size() + 1));
    attempt.text = trimmed(vocabulary.decode(attempt.tokens));
    attempt.compressionRatio = compressionRatio(attempt.text);
    return attempt;
}

bool Transcriber::needsFallback(const WindowAttempt &attempt) const
{
    const auto &o = m_options;
    const bool lowAverage = o.logProbThreshold && attempt.averageLogProb < *o.logProbThreshold;
    bool fallback = (o.compressionRatioThreshold && attempt.compressionRatio > *o.compressionRatioThreshold) || lowAverage
                    || (o.firstTokenLogProbThreshold && attempt.firstTokenLogProb < *o.firstTokenLogProbThreshold);
    // Probably silence: a retry would only invent words.
    if (o.noSpeechThreshold && attempt.noSpeechProb > *o.noSpeechThreshold && lowAverage)
        fallback = false;
    return fallback;
}

std::optional<WindowAttempt> Transcriber::decodeWithFallback(std::stop_token stop, Timings &timings)
{
    std::optional<WindowAttempt> attempt;
    for (int i = 0; i <= m_options.maxFallbacks; ++i) {
        if (i > 0)
            ++timings.fallbacks;
        attempt = decodeAt(m_options.temperature + static_cast<float>(i) * m_options.temperatureIncrement, stop);
        if (!attempt)
            return std::nullopt;
        timings.sampledTokens += static_cast<int>(attempt->tokens.size()) + 1;
        if (!needsFallback(*attempt))
            break;
    }
    return attempt;
}

Result<Transcript> Transcriber::run(const MelSpectrogram &mel, int contentFrames, std::stop_token stop)
{
    const auto &vocabulary = m_model.vocabulary();
    const int begin = vocabulary.special().timestampBegin;
    const int windowFrames = m_model.windowFrames();
    const int clipFrames = static_cast<int>(std::lround(m_options.windowClipTime / kSecondsPerFrame));
    contentFrames = std::min(contentFrames, mel.frames);
    const double audioSeconds = contentFrames * kSecondsPerFrame;
    Transcript transcript;
    std::vector<float> window(static_cast<std::size_t>(mel.bins) * static_cast<std::size_t>(windowFrames));

    int seek = 0;
    while (seek < contentFrames) {
        if (stop.stop_requested())
            return makeError(ErrorCode::Cancelled, "transcription cancelled");
        const int segmentFrames = std::min(windowFrames, contentFrames - seek);
        std::fill(window.begin(), window.end(), 0.0f);
        for (int m = 0; m < mel.bins; ++m) {
            const float *source = mel.values.data() + static_cast<std::size_t>(m) * mel.frames + seek;
            std::copy(source, source + segmentFrames, window.begin() + static_cast<std::ptrdiff_t>(m) * windowFrames);
        }
        const double timeOffset = seek * kSecondsPerFrame;

        auto started = Clock::now();
        if (!m_model.beginWindow(window, stop))
            return makeError(ErrorCode::Cancelled, "transcription cancelled");
        transcript.timings.encode += Clock::now() - started;
        ++transcript.timings.windows;
        started = Clock::now();
        const auto attempt = decodeWithFallback(stop, transcript.timings);
        transcript.timings.decode += Clock::now() - started;
        if (m_refusal)
            return *m_refusal;
        if (!attempt)
            return makeError(ErrorCode::Cancelled, "transcription cancelled");

        const auto &o = m_options;
        if (o.noSpeechThreshold && attempt->noSpeechProb > *o.noSpeechThreshold
            && !(o.logProbThreshold && attempt->averageLogProb > *o.logProbThreshold)) {
            seek += segmentFrames;
            continue;
        }

        // Split at each pair of adjacent timestamps (the end of one segment and the start of the next).
        const auto &tokens = attempt->tokens;
        const std::size_t n = tokens.size();
        const auto isTimestamp = [&](std::size_t i) { return m_options.timestamps && tokens[i] >= begin; };
        std::vector<Piece> pieces;
        int advance = segmentFrames;
        std::vector<std::size_t> slices;
        for (std::size_t i = 1; i < n; ++i) {
            if (isTimestamp(i - 1) && isTimestamp(i))
                slices.push_back(i);
        }
        const bool singleTimestampEnding = n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1);
        if (!slices.empty()) {
            if (singleTimestampEnding)
                slices.push_back(n);
            std::size_t last = 0;
            int previousEnd = 0;
            for (const std::size_t cut : slices) {
                Piece piece;
                piece.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(last), tokens.begin() + static_cast<std::ptrdiff_t>(cut));
                piece.startFrame = isTimestamp(last) ? (tokens[last] - begin) * kFramesPerTimestamp : previousEnd;
                piece.endFrame = (tokens[cut - 1] - begin) * kFramesPerTimestamp;
                previousEnd = piece.endFrame;
                pieces.push_back(std::move(piece));
                last = cut;
            }
            if (!singleTimestampEnding)
                advance = (tokens[last - 1] - begin) * kFramesPerTimestamp;
        } else {
            Piece piece;
            piece.tokens = tokens;
            piece.endFrame = segmentFrames;
            for (std::size_t i = n; i-- > 0;) {
                if (isTimestamp(i)) {
                    if (tokens[i] != begin)
                        piece.endFrame = (tokens[i] - begin) * kFramesPerTimestamp;
                    break;
                }
            }
            pieces.push_back(std::move(piece));
        }

        // A window cut off mid-word tends to end in invented text: unless this is the last window, the last
        // `windowClipTime` seconds are decoded again at the start of the next one.
        const bool lastWindow = seek + segmentFrames >= contentFrames;
        const int clipLimit = segmentFrames - clipFrames;
        if (!lastWindow && m_options.timestamps && clipFrames > 0 && clipLimit > 0 && advance > clipLimit) {
            bool dropped = false;
            while (pieces.size() > 1 && pieces.back().endFrame > clipLimit) {
                pieces.pop_back();
                dropped = true;
            }
            if (pieces.back().endFrame <= clipLimit)
                advance = dropped ? pieces.back().endFrame : clipLimit;
        }

        for (auto &piece : pieces) {
            Segment segment;
            // A timestamp past the end of the audio (the model saw the padding) ends the segment at the end.
            segment.end = std::min(timeOffset + piece.endFrame * kSecondsPerFrame, audioSeconds);
            segment.start = std::min(timeOffset + piece.startFrame * kSecondsPerFrame, segment.end);
            segment.text = trimmed(vocabulary.decode(piece.tokens));
            if (segment.text.empty() || piece.startFrame == piece.endFrame)
                continue;
            segment.tokens = std::move(piece.tokens);
            segment.temperature = attempt->temperature;
            segment.averageLogProb = attempt->averageLogProb;
            segment.noSpeechProb = attempt->noSpeechProb;
            segment.compressionRatio = attempt->compressionRatio;
            transcript.segments.push_back(std::move(segment));
        }
        // A fixed token count ignores where the tokens put the time: one window per 30 s, as a real dictation.
        seek += m_options.fixedTokens > 0 ? segmentFrames : std::max(advance, 1);
    }
    return transcript;
}

} // namespace quorvel::engine
