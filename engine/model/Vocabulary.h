#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::engine {

// Ids of the special tokens; they are not stored in the file but follow from the vocabulary size.
struct SpecialTokens {
    int endOfText = 0;
    int startOfTranscript = 0;
    int firstLanguage = 0;
    int languageCount = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrevious = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;
};

class Vocabulary {
public:
    Vocabulary() = default;
    // `stored` holds the token bytes read from the file (id = index); `size` is the model's n_vocab.
    Vocabulary(std::vector<std::string> stored, int size);

    [[nodiscard]] int size() const { return m_size; }
    [[nodiscard]] bool isMultilingual() const { return m_size >= 51865; }
    [[nodiscard]] const SpecialTokens &special() const { return m_special; }

    // Token ids below end-of-text are text; everything from there on is markup.
    [[nodiscard]] bool isText(int token) const { return token >= 0 && token < m_special.endOfText; }
    [[nodiscard]] bool isTimestamp(int token) const { return token >= m_special.timestampBegin && token < m_size; }
    [[nodiscard]] std::string_view bytes(int token) const;

    // The UTF-8 text of the text tokens among `tokens`; special and timestamp tokens are left out.
    [[nodiscard]] std::string decode(std::span<const int> tokens) const;

    // nullopt when the code is not a language of this model (or the model is English-only).
    [[nodiscard]] std::optional<int> languageToken(std::string_view code) const;

private:
    std::vector<std::string> m_stored;
    int m_size = 0;
    SpecialTokens m_special;
};

// Replaces invalid UTF-8 sequences by U+FFFD so that callers always get valid text.
[[nodiscard]] std::string sanitizeUtf8(std::string_view bytes);

} // namespace quorvel::engine
