#pragma once

// The dictation road's desktop as fakes the test drives: the keyboard tap, a new microphone for every
// recording, the clipboard and the paste shortcut, and the frontmost application's details and picture.
// Header-only: it fills the core's environment, which the support library does not link.

#include "core/AppEnvironment.h"

#include "FakeAccessibilityReader.h"
#include "FakeKeySynthesizer.h"
#include "FakeKeyboardTap.h"
#include "FakeMicrophone.h"
#include "FakePasteboard.h"
#include "FakeWindowCapture.h"
#include "FakeWorkspace.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

class FakeDesktopParts
{
public:
    FakeDesktopParts()
    {
        keySynthesizer.setOnPaste([this] { pasted.append(pasteboard.plainText().value_or(QString())); });
    }
    FakeDesktopParts(const FakeDesktopParts &) = delete;
    FakeDesktopParts &operator=(const FakeDesktopParts &) = delete;

    FakeKeyboardTap keyboardTap;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keySynthesizer;
    FakeWorkspace workspace;
    FakeAccessibilityReader accessibility;
    FakeWindowCapture windowCapture;
    QList<QPointer<FakeMicrophone>> microphones; // every microphone made, in order
    QStringList pasted; // the clipboard's text at each paste shortcut

    // Points `env` at these parts; the rest of it is the caller's.
    void wire(AppEnvironment &env)
    {
        env.keyboardTap = &keyboardTap;
        env.makeMicrophone = [this]() -> std::unique_ptr<MicrophoneCapture> {
            auto microphone = std::make_unique<FakeMicrophone>();
            microphones.append(microphone.get());
            return microphone;
        };
        env.pasteboard = &pasteboard;
        env.keySynthesizer = &keySynthesizer;
        env.workspace = &workspace;
        env.accessibility = &accessibility;
        env.windowCapture = &windowCapture;
    }
};
