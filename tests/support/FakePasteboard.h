#pragma once

#include "platform/Pasteboard.h"

#include <QHash>
#include <QSet>

// An in-memory clipboard and primary selection. Plain text is the "text/plain" format in UTF-8.
class FakePasteboard final : public Pasteboard
{
public:
    using Pasteboard::plainText;
    using Pasteboard::setPlainText;

    [[nodiscard]] std::optional<QString> plainText(PasteboardBuffer buffer) const override;
    void setPlainText(PasteboardBuffer buffer, const QString &text) override;
    [[nodiscard]] PasteboardContents contents(PasteboardBuffer buffer) const override { return m_contents.value(buffer); }
    void setContents(PasteboardBuffer buffer, const PasteboardContents &contents) override;

    // Something that is not text (an image): no plain text to read.
    void holdNonTextContent(PasteboardBuffer buffer = PasteboardBuffer::Clipboard);
    [[nodiscard]] int writeCount() const { return m_writeCount; }
    // Writes to `buffer` leave it as it is, as a desktop that will not hand it over.
    void refuseWrites(PasteboardBuffer buffer) { m_refused.insert(buffer); }
    // Reads by other programs are seen (as on X11 and Wayland), and one happens now.
    void showReads() { m_seesReads = true; }
    void readByAnotherProgram(PasteboardBuffer buffer = PasteboardBuffer::Clipboard,
                              TextReader reader = TextReader::PasteTarget) const
    {
        reportTextRead(buffer, reader);
    }
    // Another program copies `text`: it replaces what the buffer held, and the owner is told.
    void copyByAnotherProgram(const QString &text, PasteboardBuffer buffer = PasteboardBuffer::Clipboard)
    {
        setPlainText(buffer, text);
        reportTextReplaced(buffer);
    }
    [[nodiscard]] bool seesTextReads() const override { return m_seesReads; }
    void setPasteTarget(const std::optional<FrontmostApplication> &target) override { m_pasteTargets.append(target); }
    // Each target the paste shortcut was said to go to, in order.
    [[nodiscard]] const QList<std::optional<FrontmostApplication>> &pasteTargets() const { return m_pasteTargets; }

private:
    QHash<PasteboardBuffer, PasteboardContents> m_contents;
    QSet<PasteboardBuffer> m_refused;
    int m_writeCount = 0;
    bool m_seesReads = false;
    QList<std::optional<FrontmostApplication>> m_pasteTargets;
};
