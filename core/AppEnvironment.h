#pragma once

#include "platform/UserSettings.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class Clock;
class QSettings;

// Platform capabilities (platform/): each an interface with a Linux implementation and a test fake.
class KeyboardTap;          // fn role key, space, other keys, Escape
class MicrophoneCapture;    // default input device, native format
class AudioPlayer;          // in-memory WAV playback and the fallback system sound
class Pasteboard;           // plain-text clipboard
class KeySynthesizer;       // the paste shortcut
class Workspace;            // frontmost application and window, opening URLs
class AccessibilityReader;  // focused element text and selection
class WindowCapture;        // picture of a window
class SpeechEngine;         // the on-device Whisper engine and its model
class ProcessLauncher;      // starting helper programs
class AuthClient;           // the hosted backend's authentication
class OverlayWindow;        // the floating recording overlay
class DesktopLauncher;      // web pages to the browser, files to the file manager
class SystemAudioCapture;   // what the desktop plays, for meetings
class AudioMerger;          // a meeting's two tracks into one AAC file

// What the application's services are built on: the composition root (app/) fills it with the real
// platform, tests with fakes and loopback addresses. Pointers are not owned; they outlive AppState.
struct AppEnvironment {
    Clock *clock = nullptr;
    QSettings *userDefaults = nullptr;
    // Set when `userDefaults` are this run's only: why the user's own could not be used, for the window that
    // shows to say.
    std::optional<SettingsNotKept> settingsNotKept;
    // The data folder (~/.local/share) refused: meetings and the Workbench are not kept; said once.
    std::optional<FolderRefusal> dataNotKept;
    QString tempFolder;
    // Recordings an earlier run left in the temporary folder (a crash cut their dictation or their hand-off
    // to the Workbench short), found before this run's first recording: the set-up takes them into the
    // Workbench.
    QStringList leftoverRecordings;
    // The user's own umask, where the process's is narrowed to 077 (main()): a file saved for the user to
    // keep as they keep their files (a downloaded recording) gets the modes it gives. None: the process's.
    std::optional<mode_t> userUmask;

    KeyboardTap *keyboardTap = nullptr;
    std::function<std::unique_ptr<MicrophoneCapture>()> makeMicrophone;
    AudioPlayer *audioPlayer = nullptr;
    Pasteboard *pasteboard = nullptr;
    KeySynthesizer *keySynthesizer = nullptr;
    Workspace *workspace = nullptr;
    AccessibilityReader *accessibility = nullptr;
    WindowCapture *windowCapture = nullptr;
    SpeechEngine *speechEngine = nullptr;
    ProcessLauncher *processLauncher = nullptr;
    // A new client per configuration of the account session, for the hosted backend's project URL and
    // public key.
    std::function<std::unique_ptr<AuthClient>(QUrl projectUrl, QString publicKey)> makeAuthClient;
    std::function<std::unique_ptr<OverlayWindow>()> makeOverlayWindow;
    DesktopLauncher *desktop = nullptr;
    // A new capture for every meeting; none means no system audio can be recorded.
    std::function<std::unique_ptr<SystemAudioCapture>()> makeSystemAudioCapture;
    AudioMerger *audioMerger = nullptr;
    // What the desktop session cannot do, said once in the main window and the log; empty when all works.
    QString desktopNotice;
    // The role key is bound in the compositor's configuration (a Wayland session), not chosen in Quorvel.
    bool roleKeyInCompositor = false;

    // Peers whose addresses are fixed in the product; tests point them at loopback fakes.
    QUrl anthropicMessagesUrl = QUrl(QStringLiteral("https://api.anthropic.com/v1/messages"));
    QUrl groqBaseUrl = QUrl(QStringLiteral("https://api.groq.com"));
    QUrl openAiBaseUrl = QUrl(QStringLiteral("https://api.openai.com"));
    QUrl ollamaBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:11434"));
    QString ollamaExecutable = QStringLiteral("/usr/local/bin/ollama");
};
