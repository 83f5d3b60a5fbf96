#pragma once

// An AppState on fakes (the dictation harness) with what a meeting needs besides: the system audio and the
// merger, driven by the test, the file manager as a fake, and the hosted and product backends on loopback,
// with the account session kept in a file beside the runtime folder.

#include "tests/state/DictationHarness.h"

#include "FakeCloudPeers.h"
#include "FakeDesktopLauncher.h"
#include "FakeHttpServer.h"
#include "FakeMeetingAudio.h"

#include <QCoreApplication>
#include <QDir>

// Built before the dictation harness and gone after it: its AppState holds on to them until it goes.
struct MeetingPeers {
    MeetingPeers() = default;
    MeetingPeers(const MeetingPeers &) = delete;
    MeetingPeers &operator=(const MeetingPeers &) = delete;
    ~MeetingPeers()
    {
        // What AppState left to the event loop runs, and its network managers go, while the peers still
        // stand.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    FakeCloudPeers cloud;
    FakeSystemAudio systemAudio;
    FakeAudioMerger merger;
    FakeDesktopLauncher desktop;
};

class MeetingHarness : public MeetingPeers, public DictationHarness
{
public:
    MeetingHarness()
        : DictationHarness([this](AppEnvironment &appEnv) {
            appEnv.ollamaBaseUrl = FakeHttpServer::refusingUrl();
            const QString sessionFile = QDir(appEnv.tempFolder).filePath(QStringLiteral("../auth.json"));
            appEnv.makeAuthClient = fileBackedAuthClients(*appEnv.clock, sessionFile);
            appEnv.makeSystemAudioCapture = systemAudio.factory();
            appEnv.audioMerger = &merger;
            appEnv.desktop = &desktop;
        })
    {
    }
};
