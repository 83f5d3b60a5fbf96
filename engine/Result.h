#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvel::engine {

enum class ErrorCode {
    FileUnreadable,     // cannot open or read the file at all
    Truncated,          // a field or a tensor's data runs past the end of the file
    BadMagic,
    UnsupportedType,    // unknown or unsupported weight type (file-level or per tensor)
    BadHyperparameters,
    BadMelFilters,
    BadVocabulary,
    BadTensorRecord,    // n_dims, name length or a dimension out of range
    UnknownTensor,
    DuplicateTensor,
    MissingTensor,
    WrongShape,
    WrongType,
    BadWeights,         // a weight that is not a finite number
    BadAudio,           // unreadable, unsupported or malformed audio
    BadOptions,
    Cancelled,
    OutOfMemory,
};

struct Error {
    ErrorCode code;
    std::string message;   // one line, says what and where, e.g. "tensor 'x': shape [3, 4] but expected [4, 4]"
};

// Engine operations report failure as a value; nothing the engine does throws to its caller.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T &value() & { return std::get<0>(m_state); }
    [[nodiscard]] const T &value() const & { return std::get<0>(m_state); }
    [[nodiscard]] T &&value() && { return std::get<0>(std::move(m_state)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    [[nodiscard]] const Error &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    [[nodiscard]] bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Error &error() const { return m_error; }

private:
    Error m_error{ErrorCode::BadOptions, {}};
    bool m_failed = false;
};

[[nodiscard]] inline Error makeError(ErrorCode code, std::string message)
{
    return Error{code, std::move(message)};
}

} // namespace quorvel::engine
