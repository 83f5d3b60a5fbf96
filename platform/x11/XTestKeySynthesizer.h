#pragma once

#include "platform/DisplayConnection.h"
#include "platform/KeySynthesizer.h"

#include <QString>

#include <memory>

// Synthetic keys through the XTest extension, on a connection of its own. The paste shortcut depends on
// the window that has the input focus: the terminal table's shortcut for its WM_CLASS, Ctrl+Shift+V when
// its desktop entry counts it among the terminal emulators, Ctrl+V elsewhere. Modifier keys the user is
// holding are released for the shortcut and pressed again after it, so that the application sees the
// shortcut alone.
class XTestKeySynthesizer final : public KeySynthesizer
{
public:
    // An empty display name means $DISPLAY; the connection is opened on first use, and tried again while
    // it cannot be. `onDisplayLost` ends the process when the X server goes away under it (none: Xlib's own
    // handling does).
    explicit XTestKeySynthesizer(DisplayLostHandler onDisplayLost = nullptr, QString displayName = {});
    ~XTestKeySynthesizer() override;

    [[nodiscard]] PasteShortcut pasteShortcutForFocusedWindow() override;
    [[nodiscard]] bool postPasteKeystroke(PasteShortcut shortcut) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
