#include "FakeKeySynthesizer.h"

bool FakeKeySynthesizer::postPasteKeystroke(PasteShortcut shortcut)
{
    if (m_fails)
        return false;
    m_sent.append(shortcut);
    if (m_onPaste)
        m_onPaste();
    return true;
}
