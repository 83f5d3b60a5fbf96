#include "platform/accessibility/AtspiReaderWire.h"

#include <array>
#include <charconv>
#include <sstream>
#include <vector>

namespace AtspiReaderWire {

namespace {

// Which strings follow a read answer's line.
enum Field : unsigned {
    WindowTitle = 1,
    FocusedElement = 2,
    Role = 4,
    Text = 8,
    SelectedText = 16,
};

template<typename Number>
bool parseNumber(std::string_view text, Number &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        if (end > start)
            result.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The first line of `received`, without its line feed; none while it has not all come.
std::optional<std::string_view> firstLine(const std::string &received)
{
    const std::size_t end = received.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    return std::string_view(received).substr(0, end);
}

} // namespace

std::string encode(const Request &request)
{
    std::ostringstream line;
    if (const auto *read = std::get_if<ReadRequest>(&request))
        line << "read " << read->id << ' ' << read->processId << ' ' << read->millisecondsLeft << '\n';
    else if (const auto *warmUp = std::get_if<WarmUpRequest>(&request))
        line << "warm " << warmUp->id << ' ' << warmUp->processId << ' ' << (warmUp->findFocus ? 1 : 0) << '\n';
    return line.str();
}

std::string encode(const Answer &answer)
{
    std::ostringstream out;
    if (const auto *warmUp = std::get_if<WarmUpAnswer>(&answer)) {
        out << "warmed " << warmUp->id << ' ' << (warmUp->answered ? 1 : 0) << '\n';
        return out.str();
    }
    const auto &read = std::get<ReadAnswer>(answer);
    const Snapshot &snapshot = read.snapshot;
    unsigned fields = 0;
    const std::array<std::pair<Field, const std::optional<std::string> *>, 4> strings{{
        {WindowTitle, &snapshot.windowTitle},
        {Role, &snapshot.role},
        {Text, &snapshot.text},
        {SelectedText, &snapshot.selectedText},
    }};
    for (const auto &[field, value] : strings)
        fields |= value->has_value() ? unsigned(field) : 0U;
    fields |= snapshot.hasFocusedElement ? unsigned(FocusedElement) : 0U;
    out << "answer " << read.id << ' ' << snapshot.focusedElementStatus << ' ' << fields << '\n';
    for (const auto &[field, value] : strings) {
        if (*value)
            out << (*value)->size() << '\n' << **value;
    }
    return out.str();
}

std::optional<Request> takeRequest(std::string &received)
{
    while (const auto line = firstLine(received)) {
        const auto parts = words(*line);
        std::optional<Request> request;
        if (parts.size() == 4 && parts[0] == "read") {
            ReadRequest read;
            if (parseNumber(parts[1], read.id) && parseNumber(parts[2], read.processId)
                && parseNumber(parts[3], read.millisecondsLeft))
                request = read;
        } else if (parts.size() == 4 && parts[0] == "warm") {
            WarmUpRequest warmUp;
            int findFocus = 0;
            if (parseNumber(parts[1], warmUp.id) && parseNumber(parts[2], warmUp.processId)
                && parseNumber(parts[3], findFocus)) {
                warmUp.findFocus = findFocus != 0;
                request = warmUp;
            }
        }
        received.erase(0, line->size() + 1);
        if (request)
            return request;
    }
    return std::nullopt;
}

std::optional<Answer> takeAnswer(std::string &received)
{
    while (const auto line = firstLine(received)) {
        const auto parts = words(*line);
        const std::size_t lineLength = line->size() + 1;
        if (parts.size() == 3 && parts[0] == "warmed") {
            WarmUpAnswer warmUp;
            int answered = 0;
            if (parseNumber(parts[1], warmUp.id) && parseNumber(parts[2], answered)) {
                warmUp.answered = answered != 0;
                received.erase(0, lineLength);
                return warmUp;
            }
        } else if (parts.size() == 4 && parts[0] == "answer") {
            ReadAnswer read;
            unsigned fields = 0;
            if (parseNumber(parts[1], read.id) && parseNumber(parts[2], read.snapshot.focusedElementStatus)
                && parseNumber(parts[3], fields)) {
                Snapshot &snapshot = read.snapshot;
                snapshot.hasFocusedElement = (fields & FocusedElement) != 0;
                const std::array<std::pair<Field, std::optional<std::string> *>, 4> strings{{
                    {WindowTitle, &snapshot.windowTitle},
                    {Role, &snapshot.role},
                    {Text, &snapshot.text},
                    {SelectedText, &snapshot.selectedText},
                }};
                std::size_t position = lineLength;
                bool complete = true;
                bool malformed = false;
                for (const auto &[field, value] : strings) {
                    if ((fields & field) == 0)
                        continue;
                    const std::size_t end = received.find('\n', position);
                    std::size_t length = 0;
                    if (end == std::string::npos) {
                        complete = false;
                        break;
                    }
                    if (!parseNumber(std::string_view(received).substr(position, end - position), length)) {
                        malformed = true;
                        break;
                    }
                    if (received.size() - (end + 1) < length) {
                        complete = false;
                        break;
                    }
                    *value = received.substr(end + 1, length);
                    position = end + 1 + length;
                }
                if (!complete)
                    return std::nullopt; // the rest is still on its way
                if (!malformed) {
                    received.erase(0, position);
                    return read;
                }
            }
        }
        received.erase(0, lineLength);
    }
    return std::nullopt;
}

} // namespace AtspiReaderWire
