#pragma once

#include "platform/KeySynthesizer.h"

#include <functional>
#include <memory>

class WaylandConnection;

// The paste keystroke in KDE Plasma's Wayland session through KWin's fake input (org_kde_kwin_fake_input),
// which reaches native Wayland clients as the keyboard does. KWin offers it only to a program whose desktop
// entry lists the interface in X-KDE-Wayland-Interfaces (scripts/run installs quorvel.desktop so). Keys go
// as raw key codes through KWin's own keyboard: a modifier the user holds still counts.
class FakeInputKeySynthesizer final : public KeySynthesizer
{
public:
    // `connection` must outlive this object. `activeWindowShortcut` tells the paste shortcut of the active
    // window (KWin's script reports it); Ctrl+V without it.
    explicit FakeInputKeySynthesizer(WaylandConnection &connection, std::function<PasteShortcut()> activeWindowShortcut = {});
    ~FakeInputKeySynthesizer() override;

    // Whether KWin offered the interface to this program (it hides it from programs without the grant).
    [[nodiscard]] bool isAvailable() const;

    [[nodiscard]] PasteShortcut pasteShortcutForFocusedWindow() override;
    [[nodiscard]] bool postPasteKeystroke(PasteShortcut shortcut) override;

private:
    WaylandConnection &m_connection;
    std::function<PasteShortcut()> m_activeWindowShortcut;
    struct org_kde_kwin_fake_input *m_fakeInput = nullptr;
};
