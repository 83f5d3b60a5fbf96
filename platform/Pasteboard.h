#pragma once

#include "platform/Workspace.h"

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

// Who asked for the text put there by Pasteboard::setPlainText.
enum class TextReader {
    // The application the paste shortcut went to, or a reader the desktop cannot tell apart from it.
    PasteTarget,
    // Another program: a clipboard manager, or an application that was not sent the shortcut.
    Other,
    // Another program, while the application the paste shortcut went to has ended: nothing will paste the text.
    OtherAfterTargetEnded,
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
    // The application the paste shortcut has just gone to (none: unknown). Reads reported from now on say
    // whether they are its own, where the desktop shows who reads; elsewhere every read counts as its own.
    virtual void setPasteTarget(const std::optional<FrontmostApplication> &target) { (void)target; }
    // Called from the event loop, after the read was answered; one listener at a time, none to stop.
    void setTextReadListener(std::function<void(PasteboardBuffer, TextReader)> listener)
    {
        m_textRead = std::move(listener);
    }
    // Called from the event loop when another program has put its own contents in a buffer that held the
    // text from setPlainText (a copy by the user); one listener at a time, none to stop.
    void setTextReplacedListener(std::function<void(PasteboardBuffer)> listener)
    {
        m_textReplaced = std::move(listener);
    }

protected:
    void reportTextRead(PasteboardBuffer buffer, TextReader reader) const
    {
        if (m_textRead)
            m_textRead(buffer, reader);
    }
    void reportTextReplaced(PasteboardBuffer buffer) const
    {
        if (m_textReplaced)
            m_textReplaced(buffer);
    }

private:
    std::function<void(PasteboardBuffer, TextReader)> m_textRead;
    std::function<void(PasteboardBuffer)> m_textReplaced;
};
