#pragma once

#include "platform/KeySynthesizer.h"

#include <QString>

#include <memory>

// Synthetic keys through the XTest extension, on a connection of its own. The paste shortcut depends on
// the window that has the input focus: Ctrl+Shift+V for terminals (by WM_CLASS), Ctrl+V elsewhere. Keys
// the user is physically holding still combine with the synthetic ones.
class XTestKeySynthesizer final : public KeySynthesizer
{
public:
    // An empty display name means $DISPLAY; the connection is opened on first use, and tried again while
    // it cannot be.
    explicit XTestKeySynthesizer(QString displayName = {});
    ~XTestKeySynthesizer() override;

    [[nodiscard]] bool postPasteKeystroke() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
