#pragma once

#include "platform/KeySynthesizer.h"

#include <memory>

class WaylandConnection;

// The paste keystroke in KDE Plasma's Wayland session through KWin's fake input (org_kde_kwin_fake_input),
// which reaches native Wayland clients as the keyboard does. KWin offers it only to a program whose desktop
// entry lists the interface in X-KDE-Wayland-Interfaces (scripts/run installs quorvel.desktop so). Keys go
// as raw key codes through KWin's own keyboard: a modifier the user holds still counts. KWin does not tell
// which window has the focus, so the shortcut is Ctrl+V.
class FakeInputKeySynthesizer final : public KeySynthesizer
{
public:
    // `connection` must outlive this object.
    explicit FakeInputKeySynthesizer(WaylandConnection &connection);
    ~FakeInputKeySynthesizer() override;

    // Whether KWin offered the interface to this program (it hides it from programs without the grant).
    [[nodiscard]] bool isAvailable() const;

    [[nodiscard]] PasteShortcut pasteShortcutForFocusedWindow() override;
    [[nodiscard]] bool postPasteKeystroke(PasteShortcut shortcut) override;

private:
    WaylandConnection &m_connection;
    struct org_kde_kwin_fake_input *m_fakeInput = nullptr;
};
