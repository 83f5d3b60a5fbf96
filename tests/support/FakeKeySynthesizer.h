#pragma once

#include "platform/KeySynthesizer.h"

#include <functional>

// Counts paste shortcuts; a hook sees the moment each one is pressed (e.g. to read the clipboard then).
class FakeKeySynthesizer final : public KeySynthesizer
{
public:
    [[nodiscard]] bool postPasteKeystroke() override;

    [[nodiscard]] int pasteCount() const { return m_pasteCount; }
    void setFails(bool fails) { m_fails = fails; }
    void setOnPaste(std::function<void()> hook) { m_onPaste = std::move(hook); }

private:
    int m_pasteCount = 0;
    bool m_fails = false;
    std::function<void()> m_onPaste;
};
