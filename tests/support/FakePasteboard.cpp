#include "FakePasteboard.h"

using namespace Qt::StringLiterals;

std::optional<QString> FakePasteboard::plainText(PasteboardBuffer buffer) const
{
    for (const auto &[format, bytes] : m_contents.value(buffer).formats) {
        if (format == "text/plain"_L1)
            return QString::fromUtf8(bytes);
    }
    return std::nullopt;
}

void FakePasteboard::setPlainText(PasteboardBuffer buffer, const QString &text)
{
    setContents(buffer, PasteboardContents{{{u"text/plain"_s, text.toUtf8()}}});
}

void FakePasteboard::setContents(PasteboardBuffer buffer, const PasteboardContents &contents)
{
    if (m_refused.contains(buffer))
        return;
    m_contents.insert(buffer, contents);
    ++m_writeCount;
}

void FakePasteboard::holdNonTextContent(PasteboardBuffer buffer)
{
    setContents(buffer, PasteboardContents{{{u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n", 8)}}});
}
