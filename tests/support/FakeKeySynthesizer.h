#pragma once

#include "platform/KeySynthesizer.h"

#include <QList>

#include <functional>

// Records paste shortcuts; the focused window's shortcut is set by the test. A hook sees the moment each
// one is pressed (e.g. to read the clipboard then).
class FakeKeySynthesizer final : public KeySynthesizer
{
public:
    [[nodiscard]] PasteShortcut pasteShortcutForFocusedWindow() override { return m_focusedShortcut; }
    [[nodiscard]] bool postPasteKeystroke(PasteShortcut shortcut) override;

    [[nodiscard]] int pasteCount() const { return int(m_sent.size()); }
    [[nodiscard]] const QList<PasteShortcut> &sent() const { return m_sent; }
    void setFocusedShortcut(PasteShortcut shortcut) { m_focusedShortcut = shortcut; }
    void setFails(bool fails) { m_fails = fails; }
    void setOnPaste(std::function<void()> hook) { m_onPaste = std::move(hook); }

private:
    PasteShortcut m_focusedShortcut = PasteShortcut::ControlV;
    QList<PasteShortcut> m_sent;
    bool m_fails = false;
    std::function<void()> m_onPaste;
};
