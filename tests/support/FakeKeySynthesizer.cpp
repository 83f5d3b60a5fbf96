#include "FakeKeySynthesizer.h"

bool FakeKeySynthesizer::postPasteKeystroke()
{
    if (m_fails)
        return false;
    ++m_pasteCount;
    if (m_onPaste)
        m_onPaste();
    return true;
}
