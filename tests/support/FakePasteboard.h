#pragma once

#include "platform/Pasteboard.h"

// An in-memory clipboard.
class FakePasteboard final : public Pasteboard
{
public:
    [[nodiscard]] std::optional<QString> plainText() const override { return m_text; }
    void setPlainText(const QString &text) override;
    void clear() override;

    // Something that is not text (an image, files): no plain text to read.
    void holdNonTextContent();
    [[nodiscard]] int writeCount() const { return m_writeCount; }

private:
    std::optional<QString> m_text;
    int m_writeCount = 0;
};
