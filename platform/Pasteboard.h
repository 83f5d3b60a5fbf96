#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The two buffers of an X11 desktop: the clipboard (copy and paste) and the primary selection (the
// text last selected, pasted with the middle button or Shift+Insert).
enum class PasteboardBuffer { Clipboard, PrimarySelection };

// Everything one buffer holds: each format (a MIME type) with its bytes, in the order the owner offers
// them. Empty when the buffer holds nothing.
struct PasteboardContents {
    QList<std::pair<QString, QByteArray>> formats;

    [[nodiscard]] bool isEmpty() const { return formats.isEmpty(); }
    friend bool operator==(const PasteboardContents &, const PasteboardContents &) = default;
};

// The desktop's clipboard and primary selection.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    // The buffer's plain text; none when it holds no text at all (empty, or only images and the like).
    [[nodiscard]] virtual std::optional<QString> plainText(PasteboardBuffer buffer) const = 0;
    // Replaces everything in the buffer with `text` as plain text.
    virtual void setPlainText(PasteboardBuffer buffer, const QString &text) = 0;

    // Every format the buffer holds, read now.
    [[nodiscard]] virtual PasteboardContents contents(PasteboardBuffer buffer) const = 0;
    // Replaces everything in the buffer with `contents`; empty contents clear it.
    virtual void setContents(PasteboardBuffer buffer, const PasteboardContents &contents) = 0;

    // The clipboard's plain text, and writing it.
    [[nodiscard]] std::optional<QString> plainText() const { return plainText(PasteboardBuffer::Clipboard); }
    void setPlainText(const QString &text) { setPlainText(PasteboardBuffer::Clipboard, text); }
};
