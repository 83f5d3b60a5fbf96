#pragma once

// An AppState on fakes in virtual time, for event-trace tests of a whole dictation: the keyboard tap, the
// microphone, the speech engine, the clipboard and paste shortcut, the desktop's context, the chime player,
// the overlay window and the Workbench.

#include "state/AppState.h"
#include "core/AudioRecordingService.h"
#include "core/Chime.h"
#include "core/HotkeyManager.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "state/RecordingOverlayController.h"
#include "core/TranscriptionHistory.h"
#include "core/WorkbenchSink.h"

#include "FakeAudioPlayer.h"
#include "FakeClock.h"
#include "FakeDesktopParts.h"
#include "FakeOverlayWindow.h"
#include "FakeSpeechEngine.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

// Takes what the pipeline hands to the Workbench and keeps it, as the Workbench does (the copy is its own).
class RecordingWorkbench final : public WorkbenchSink
{
public:
    struct Handed {
        QString audioPath;
        QByteArray audio;
        std::optional<QByteArray> windowPicture;
        std::optional<AppContext> context;
        double durationSeconds = 0.0;
    };
    QList<Handed> handed;

    void addRecordingFromPipeline(QString audioPath, std::optional<QByteArray> windowPicture,
                                  std::optional<AppContext> context, double durationSeconds) override
    {
        QFile file(audioPath);
        const QByteArray audio = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        handed.append({audioPath, audio, std::move(windowPicture), std::move(context), durationSeconds});
        QFile::remove(audioPath);
    }
};

class DictationHarness : public FakeDesktopParts
{
public:
    static constexpr qint64 kLetterKey = 38; // any key that is neither the role key nor space

    TestEnvironment environment;
    FakeClock clock;
    FakeAudioPlayer chimePlayer;
    FakeSpeechEngine speechEngine;
    std::shared_ptr<FakeOverlayWindow::Log> overlayWindows = std::make_shared<FakeOverlayWindow::Log>();
    QList<AppStatus> statusTrail; // every status AppState went through
    AppEnvironment env;
    std::unique_ptr<AppState> state;
    std::unique_ptr<RecordingOverlayController> overlay;
    RecordingWorkbench workbench;

    // `adjust` may change the environment before AppState is built (e.g. no overlay window factory).
    explicit DictationHarness(const std::function<void(AppEnvironment &)> &adjust = {})
    {
        installChimePlayer(&chimePlayer);
        env.clock = &clock;
        env.userDefaults = &environment.userDefaults();
        env.tempFolder = environment.path(QStringLiteral("runtime/quorvel"));
        QDir().mkpath(env.tempFolder);
        wire(env);
        env.audioPlayer = &chimePlayer;
        env.speechEngine = &speechEngine;
        env.makeOverlayWindow = FakeOverlayWindow::factory(overlayWindows);
        if (adjust)
            adjust(env);

        state = std::make_unique<AppState>(env);
        QObject::connect(state.get(), &AppState::statusChanged, state.get(),
                         [this] { statusTrail.append(state->status()); });
        overlay = std::make_unique<RecordingOverlayController>(state.get());
        state->setOverlayController(overlay.get());
        state->setWorkbench(&workbench);
    }

    ~DictationHarness()
    {
        if (state) // a test may have quit it already
            state->setOverlayController(nullptr);
        overlay.reset();
        state.reset();
        installChimePlayer(nullptr);
    }

    // Loads the fake model and leaves the status idle, as the start-up's model load does.
    void loadModel(QStringList transcript = {QStringLiteral("hello world")})
    {
        speechEngine.setTranscription({transcript, {}});
        bool loaded = false;
        QCoro::connect(state->localWhisperSTT().loadModel(), state.get(), [&loaded] { loaded = true; });
        QVERIFY(QTest::qWaitFor([&loaded] { return loaded; }, 5000));
        state->setStatus(AppStatus::idle);
    }

    [[nodiscard]] FakeMicrophone &microphone() { return *microphones.first(); }

    // Moves virtual time on, letting queued callbacks and resumed coroutines run.
    void advance(std::chrono::milliseconds step) { clock.advance(step); }

    // Lets work on the background pool (the text rules) finish and its continuations run.
    [[nodiscard]] bool settle(AppStatus until = AppStatus::idle)
    {
        return QTest::qWaitFor([this, until] { return state->status() == until; }, 5000);
    }

    // Runs an AppState routine to its end, moving virtual time on by `step` meanwhile (the start-up sleeps
    // 3 s before it looks for the local LLM server a second time).
    [[nodiscard]] bool runToEnd(QCoro::Task<> task, std::chrono::milliseconds step = 250ms)
    {
        bool finished = false;
        QCoro::connect(std::move(task), state.get(), [&finished] { finished = true; });
        return QTest::qWaitFor([this, &finished, step] {
            advance(step);
            return finished;
        }, 10000);
    }

    // fn held while the microphone delivers three seconds, released, the grace period passed and the
    // pipeline back to idle; then time runs on until `done` (the jobs after the paste, such as the peers'
    // reports, go on by themselves).
    void dictateUntil(const std::function<bool()> &done)
    {
        holdFn(3s);
        advance(200ms);
        QVERIFY(settle());
        QVERIFY(QTest::qWaitFor([this, &done] {
            advance(100ms);
            return done();
        }, 10000));
    }

    void pressFn()
    {
        keyboardTap.pressRoleKey();
        advance(0ms);
    }
    void releaseFn()
    {
        keyboardTap.releaseRoleKey();
        advance(0ms);
    }
    // fn held for `held`, then released; the microphone delivers quiet audio meanwhile.
    void holdFn(std::chrono::milliseconds held)
    {
        pressFn();
        speak(held);
        releaseFn();
    }

    // Moves time on by `duration` while the microphone delivers a soft tone in 100 ms chunks.
    void speak(std::chrono::milliseconds duration)
    {
        constexpr auto kChunk = 100ms;
        for (auto left = duration; left > 0ms; left -= kChunk) {
            const auto step = std::min(left, std::chrono::milliseconds(kChunk));
            if (!microphones.isEmpty() && microphones.first() && microphones.first()->isRunning()) {
                std::vector<float> samples(size_t(16 * step.count()));
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] = (i / 8) % 2 ? 0.05f : -0.05f;
                microphones.first()->deliverSamples(samples);
            }
            advance(step);
        }
    }

    [[nodiscard]] QStringList recordingsLeft() const
    {
        return QDir(env.tempFolder).entryList({QStringLiteral("*.wav")}, QDir::Files);
    }

    // Which chimes played, by name.
    [[nodiscard]] QStringList chimes() const
    {
        QStringList names;
        for (const QByteArray &wav : chimePlayer.playedWavs()) {
            if (wav == chimeWav(330, 440, 0.02f))
                names << QStringLiteral("start");
            else if (wav == chimeWav(440, 330, 0.015f))
                names << QStringLiteral("stop");
            else if (wav == chimeWav(300, 220, 0.015f))
                names << QStringLiteral("cancel");
            else
                names << QStringLiteral("other");
        }
        return names;
    }
};
