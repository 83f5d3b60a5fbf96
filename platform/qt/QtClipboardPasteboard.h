#pragma once

#include "platform/Pasteboard.h"

// The desktop clipboard and primary selection through QClipboard. Needs a QGuiApplication; without one
// both read as empty and ignore writes, as does the primary selection where the desktop has none.
class QtClipboardPasteboard final : public Pasteboard
{
public:
    using Pasteboard::plainText;
    using Pasteboard::setPlainText;

    // Saved contents are held in memory until they are put back: formats past this many bytes in all are
    // left out, so that an owner answering with endless data cannot exhaust it.
    static constexpr qsizetype kMaxContentsBytes = 64 * 1024 * 1024;

    [[nodiscard]] std::optional<QString> plainText(PasteboardBuffer buffer) const override;
    void setPlainText(PasteboardBuffer buffer, const QString &text) override;
    [[nodiscard]] PasteboardContents contents(PasteboardBuffer buffer) const override;
    void setContents(PasteboardBuffer buffer, const PasteboardContents &contents) override;
};
