#include "engine/model/Vocabulary.h"

#include <array>

namespace quorvel::engine {
namespace {

constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

} // namespace

Vocabulary::Vocabulary(std::vector<std::string> stored, int size)
    : m_stored(std::move(stored))
    , m_size(size)
{
    const bool multilingual = isMultilingual();
    auto &s = m_special;
    s.endOfText = multilingual ? 50257 : 50256;
    s.startOfTranscript = s.endOfText + 1;
    s.languageCount = size - 51765 - (multilingual ? 1 : 0);
    s.firstLanguage = s.startOfTranscript + 1;
    s.translate = s.startOfTranscript + 1 + s.languageCount;
    s.transcribe = s.translate + 1;
    s.startOfLm = s.translate + 2;
    s.startOfPrevious = s.translate + 3;
    s.noSpeech = s.translate + 4;
    s.noTimestamps = s.translate + 5;
    s.timestampBegin = s.translate + 6;
}

std::string_view Vocabulary::bytes(int token) const
{
    if (token < 0 || static_cast<std::size_t>(token) >= m_stored.size())
        return {};
    return m_stored[static_cast<std::size_t>(token)];
}

std::string Vocabulary::decode(std::span<const int> tokens) const
{
    // Bytes first, then UTF-8: one character may be split across tokens.
    std::string joined;
    for (const int token : tokens) {
        if (isText(token))
            joined += bytes(token);
    }
    return sanitizeUtf8(joined);
}

std::optional<int> Vocabulary::languageToken(std::string_view code) const
{
    if (!isMultilingual())
        return std::nullopt;
    for (int i = 0; i < m_special.languageCount && i < static_cast<int>(kLanguages.size()); ++i) {
        if (kLanguages[static_cast<std::size_t>(i)] == code)
            return m_special.firstLanguage + i;
    }
    return std::nullopt;
}

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        unsigned minimum = 0;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            minimum = 0x10000;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= bytes.size();
        unsigned codePoint = valid ? (lead & (0xffu >> (length + 1))) : 0;
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((next & 0xc0) != 0x80)
                valid = false;
            else
                codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        if (valid && (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)))
            valid = false;
        if (valid) {
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    return out;
}

} // namespace quorvel::engine
