#pragma once

// The desktop's own parts as the application wires them, for dictation tests on a real desktop (Xvfb,
// openbox, PulseAudio null sink): the X11 keyboard tap, the clipboard and the XTest paste shortcut, the
// frontmost window's details and picture, and the chime player on the real clock. Header-only: it needs
// the core and the overlay window, which only those tests link.

#include "core/AppEnvironment.h"
#include "core/Chime.h"
#include "platform/Clock.h"
#include "platform/audio/QtAudioPlayer.h"
#include "platform/audio/QtMicrophoneCapture.h"
#include "platform/SpeechEngine.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/x11/X11KeyboardTap.h"
#include "platform/x11/X11WindowCapture.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/x11/QtClipboardPasteboard.h"
#include "ui/overlay/QuickOverlayWindow.h"

#include "FakeHttpServer.h"
#include "TestEnvironment.h"

#include <QDir>

class RealDesktopParts
{
public:
    // The keyboard tap reads its role key from `environment`'s user defaults, which must outlive this.
    // While this lives, the chimes play on its audio player.
    explicit RealDesktopParts(TestEnvironment &environment)
        : keyboardTap(&environment.userDefaults())
        , m_environment(environment)
    {
        installChimePlayer(&audioPlayer);
    }
    ~RealDesktopParts() { installChimePlayer(nullptr); }
    RealDesktopParts(const RealDesktopParts &) = delete;
    RealDesktopParts &operator=(const RealDesktopParts &) = delete;

    SystemClock clock;
    X11KeyboardTap keyboardTap;
    QtAudioPlayer audioPlayer;
    QtClipboardPasteboard pasteboard;
    XTestKeySynthesizer keySynthesizer;
    X11Workspace workspace;
    AtspiAccessibilityReader accessibility;
    X11WindowCapture windowCapture;

    // An environment on these parts, the real microphone and overlay window, and `speechEngine`, with its
    // runtime folder in the test's own folder; the local LLM server's address is a loopback port on which
    // nothing listens. The caller may replace any of it before building AppState.
    [[nodiscard]] AppEnvironment environment(SpeechEngine &speechEngine)
    {
        AppEnvironment env;
        env.clock = &clock;
        env.userDefaults = &m_environment.userDefaults();
        env.tempFolder = m_environment.path(QStringLiteral("runtime/quorvel"));
        QDir().mkpath(env.tempFolder);
        env.keyboardTap = &keyboardTap;
        env.makeMicrophone = []() -> std::unique_ptr<MicrophoneCapture> {
            return std::make_unique<QtMicrophoneCapture>();
        };
        env.audioPlayer = &audioPlayer;
        env.pasteboard = &pasteboard;
        env.keySynthesizer = &keySynthesizer;
        env.workspace = &workspace;
        env.accessibility = &accessibility;
        env.windowCapture = &windowCapture;
        env.speechEngine = &speechEngine;
        env.makeOverlayWindow = []() -> std::unique_ptr<OverlayWindow> {
            return std::make_unique<QuickOverlayWindow>();
        };
        env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
        return env;
    }

private:
    TestEnvironment &m_environment;
};
