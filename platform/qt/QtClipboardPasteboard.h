#pragma once

#include "platform/Pasteboard.h"

// The desktop clipboard (not the primary selection) through QClipboard. Needs a QGuiApplication; without
// one it reads as empty and ignores writes.
class QtClipboardPasteboard final : public Pasteboard
{
public:
    [[nodiscard]] std::optional<QString> plainText() const override;
    void setPlainText(const QString &text) override;
    void clear() override;
};
