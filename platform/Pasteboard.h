#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QStringList>

#include <algorithm>
#include <functional>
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

// Of a picture offered in several image formats (image programs offer one picture in many, each converted
// when asked for, which for a large picture takes long), the one format a saved copy keeps: PNG where
// offered, else the first image format; empty when none is offered.
[[nodiscard]] inline QString imageFormatToSave(const QStringList &offered)
{
    if (offered.contains(QLatin1String("image/png")))
        return QStringLiteral("image/png");
    const auto first = std::find_if(offered.begin(), offered.end(),
                                    [](const QString &f) { return f.startsWith(QLatin1String("image/")); });
    return first != offered.end() ? *first : QString();
}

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

    // Whether this desktop lets the owner of a buffer see it being read: then the text put there by
    // setPlainText is reported each time another program takes it as text (our own reads do not count).
    [[nodiscard]] virtual bool seesTextReads() const { return false; }
    // Called from the event loop, after the read was answered; one listener at a time, none to stop.
    void setTextReadListener(std::function<void(PasteboardBuffer)> listener) { m_textRead = std::move(listener); }

protected:
    void reportTextRead(PasteboardBuffer buffer) const
    {
        if (m_textRead)
            m_textRead(buffer);
    }

private:
    std::function<void(PasteboardBuffer)> m_textRead;
};
