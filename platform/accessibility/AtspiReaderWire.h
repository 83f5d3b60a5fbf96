#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// What the accessibility reader and its helper process (quorvel-accessibility-reader) say to each other
// over their socket: requests one text line each, answers a line and then the strings it announces, each
// as its length in bytes on a line and the bytes (UTF-8, line feeds and all). Plain C++: the helper runs no
// Qt.
namespace AtspiReaderWire {

struct ReadRequest {
    std::uint64_t id = 0;
    std::int64_t processId = 0;
    std::int64_t millisecondsLeft = 0; // of the reader's budget when it asked
};

struct WarmUpRequest {
    std::uint64_t id = 0;
    std::int64_t processId = 0;
    // Whether the helper also looks for the focused element of the window just activated, so that its path is
    // known at the next read: the reading helper's warm-ups do, the first contacts' helper has no use for it.
    bool findFocus = false;
};

using Request = std::variant<ReadRequest, WarmUpRequest>;

struct Snapshot {
    std::optional<std::string> windowTitle;
    bool hasFocusedElement = false;
    std::optional<std::string> role;
    std::optional<std::string> text;
    std::optional<std::string> selectedText;
    int focusedElementStatus = 0;
};

struct ReadAnswer {
    std::uint64_t id = 0;
    Snapshot snapshot;
};

struct WarmUpAnswer {
    std::uint64_t id = 0;
    bool answered = false;
};

using Answer = std::variant<ReadAnswer, WarmUpAnswer>;

std::string encode(const Request &request);
std::string encode(const Answer &answer);

// Takes whole messages from the front of what has arrived, leaving a part that has not yet all come.
// Lines it does not understand are dropped (the other side is our own program of the same build).
std::optional<Request> takeRequest(std::string &received);
std::optional<Answer> takeAnswer(std::string &received);

} // namespace AtspiReaderWire
