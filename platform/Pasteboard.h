#pragma once

#include <QString>

#include <optional>

// The desktop's general clipboard, plain text only: nothing else of it is read or kept.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    // The clipboard's plain text; none when it holds no text at all (empty, or only images and the like).
    [[nodiscard]] virtual std::optional<QString> plainText() const = 0;
    // Replaces everything on the clipboard with `text` as plain text.
    virtual void setPlainText(const QString &text) = 0;
    virtual void clear() = 0;
};
