#include "FakePasteboard.h"

void FakePasteboard::setPlainText(const QString &text)
{
    m_text = text;
    ++m_writeCount;
}

void FakePasteboard::clear()
{
    m_text.reset();
}

void FakePasteboard::holdNonTextContent()
{
    m_text.reset();
}
