#include "DictationHarness.h"

#include "ConsoleCapture.h"
#include "LogCapture.h"

#include <QScopeGuard>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

class RecordingControlTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DictationHarness> h;

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<DictationHarness>();
        h->loadModel({u"um hello hello world"_s});
    }
    void cleanup() { h.reset(); }

    void heldFnIsStoppedAfterTheGraceAndProcessed()
    {
        h->workspace.frontmost = FrontmostApplication{4242, u"Mail"_s, u"org.gnome.Evolution"_s, 7};
        h->pressFn();
        QCOMPARE(h->state->status(), AppStatus::recording);
        QVERIFY(h->state->showRecordingWidget());
        QCOMPARE(h->state->appContext()->appName, u"Mail"_s);
        QCOMPARE(h->overlayWindows->openWindows, 1);
        QCOMPARE(h->chimes(), QStringList{u"start"_s});

        h->advance(3s);
        h->releaseFn();
        h->advance(199ms);
        QCOMPARE(h->state->status(), AppStatus::recording); // still inside the grace
        h->advance(1ms);
        QVERIFY(h->statusTrail.contains(AppStatus::transcribing));
        QVERIFY(!h->state->showRecordingWidget());
        QVERIFY(!h->state->appContext()); // handed to the pipeline
        QCOMPARE(h->chimes(), (QStringList{u"start"_s, u"stop"_s}));

        QVERIFY(h->settle());
        QCOMPARE(h->statusTrail, (QList<AppStatus>{AppStatus::idle, AppStatus::recording, AppStatus::transcribing,
                                                   AppStatus::idle}));
        h->advance(1s);
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
        QCOMPARE(h->state->history().items().size(), 1);
        QVERIFY(h->overlayWindows->openWindows == 0);
        QVERIFY(h->recordingsLeft().isEmpty());
    }

    // The sound server goes while fn is held: the dictation ends as a failed recording, nothing is
    // transcribed or left behind, and the next press records again.
    void microphoneGoneEndsTheDictation()
    {
        LogCapture log;
        h->pressFn();
        h->advance(2s);
        QCOMPARE(h->state->status(), AppStatus::recording);
        h->microphone().failWhileRunning(u"The audio input stopped"_s);
        QTRY_COMPARE_WITH_TIMEOUT(h->state->status(), AppStatus::idle, 30000);
        QVERIFY(!h->state->showRecordingWidget());
        QVERIFY(!h->microphone().isRunning());
        QVERIFY(log.contains(u"[PIPELINE] Recording failed: The audio input stopped"_s));
        h->advance(RecordingOverlayController::kFadeOutDuration);
        QCOMPARE(h->overlayWindows->openWindows, 0);
        QVERIFY(h->recordingsLeft().isEmpty());
        h->releaseFn();
        h->advance(1s);
        QCOMPARE(h->state->status(), AppStatus::idle);
        QVERIFY(h->speechEngine.transcribedPaths().isEmpty());

        h->pressFn();
        QCOMPARE(h->state->status(), AppStatus::recording);
    }

    void quickTapIsDroppedAndItsFileDeleted()
    {
        LogCapture log;
        h->holdFn(300ms);
        h->advance(200ms);
        QCOMPARE(h->state->status(), AppStatus::idle);
        QVERIFY(log.contains(u"[PIPELINE] Recording too short (0.50s < 1.000000s) — skipping transcription"_s));
        QCOMPARE(h->chimes(), QStringList{u"start"_s}); // no stop chime
        QVERIFY(!h->state->showRecordingWidget());
        h->advance(RecordingOverlayController::kFadeOutDuration);
        QCOMPARE(h->overlayWindows->openWindows, 0);
        QVERIFY(h->recordingsLeft().isEmpty());
        QVERIFY(h->speechEngine.transcribedPaths().isEmpty());
    }

    void minimumLengthBoundary_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("processed");
        QTest::newRow("0.99 s in all") << 790 << false;
        QTest::newRow("exactly 1.0 s in all") << 800 << true;
    }

    void minimumLengthBoundary()
    {
        QFETCH(int, heldMs);
        QFETCH(bool, processed);
        h->holdFn(std::chrono::milliseconds(heldMs));
        h->advance(200ms);
        QVERIFY(h->settle());
        QCOMPARE(h->speechEngine.transcribedPaths().size(), processed ? 1 : 0);
    }

    void spaceMakesItHandsFreeUntilTheNextFnPress()
    {
        h->pressFn();
        h->keyboardTap.pressSpace();
        h->keyboardTap.releaseSpace();
        h->releaseFn();
        QVERIFY(h->overlay->controlsVisible);
        h->advance(10s);
        QCOMPARE(h->state->status(), AppStatus::recording);
        QVERIFY(h->overlay->view()->controlsVisible()); // the view picked it up on its tick

        h->pressFn();
        QVERIFY(h->statusTrail.contains(AppStatus::transcribing));
        QVERIFY(!h->overlay->controlsVisible);
        h->releaseFn();
        QVERIFY(h->settle());
        h->advance(1s);
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
    }

    // A hands-free start whose keys come while the earlier chime goes, which runs the event loop (Qt's
    // PulseAudio sink does as it is destroyed): the press is handled whole before the release, so the
    // overlay shows its buttons and its stop ends the recording.
    void handsFreeKeysDuringTheEarlierChimesReleaseShowTheButtons()
    {
        h->holdFn(100ms);
        h->advance(200ms);
        QCOMPARE(h->state->status(), AppStatus::idle); // too short: dropped, its start chime still held
        bool released = false;
        h->chimePlayer.setWhileReleasing([this, &released] {
            if (!std::exchange(released, true)) {
                h->keyboardTap.pressSpace();
                h->keyboardTap.releaseSpace();
                h->keyboardTap.releaseRoleKey();
            }
            QCoreApplication::processEvents();
        });
        const auto unhook = qScopeGuard([this] { h->chimePlayer.setWhileReleasing({}); });

        h->pressFn();
        QVERIFY(released);
        QCOMPARE(h->state->status(), AppStatus::recording);
        QVERIFY(h->overlay->controlsVisible);
        h->speak(2s);
        QCOMPARE(h->state->status(), AppStatus::recording);
        QVERIFY(h->overlay->view()->controlsVisible());
        h->overlay->view()->stop();
        QVERIFY(h->settle());
        h->advance(1s);
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
    }

    void overlayStopEndsAHandsFreeRecording()
    {
        h->pressFn();
        h->keyboardTap.pressSpace();
        h->releaseFn();
        h->advance(2s);
        bool processingShown = false;
        connect(h->state.get(), &AppState::statusChanged, this, [this, &processingShown] {
            if (h->state->status() == AppStatus::transcribing)
                processingShown = h->overlay->isProcessing && !h->overlay->controlsVisible;
        });
        h->overlay->view()->stop();
        QVERIFY(h->settle());
        QVERIFY(processingShown);
        QCOMPARE(h->statusTrail.mid(1), (QList<AppStatus>{AppStatus::recording, AppStatus::transcribing,
                                                         AppStatus::idle}));
        QVERIFY(!h->overlay->isProcessing);
    }

    void pressDuringTheGraceStopsAtOnce()
    {
        h->holdFn(2s);
        h->advance(100ms);
        h->pressFn(); // within the grace: stop now
        QVERIFY(h->statusTrail.contains(AppStatus::transcribing));
        h->releaseFn();
        QVERIFY(h->settle());
        h->advance(1s); // the cancelled grace never fires a second stop
        QCOMPARE(h->chimes(), (QStringList{u"start"_s, u"stop"_s}));
        QCOMPARE(h->speechEngine.transcribedPaths().size(), 1);
    }

    void anotherKeyCancelsAndDeletesTheRecording()
    {
        h->pressFn();
        h->advance(2s);
        h->keyboardTap.pressKey(DictationHarness::kLetterKey);
        h->advance(0ms);
        QCOMPARE(h->state->status(), AppStatus::idle);
        QCOMPARE(h->chimes(), (QStringList{u"start"_s, u"cancel"_s}));
        QVERIFY(h->recordingsLeft().isEmpty());
        h->releaseFn();
        h->advance(1s);
        QCOMPARE(h->state->status(), AppStatus::idle);
        QVERIFY(h->speechEngine.transcribedPaths().isEmpty());
        QCOMPARE(h->overlayWindows->openWindows, 0);
    }

    void escapeCancelsWhileTheOverlayShows()
    {
        h->pressFn();
        h->keyboardTap.pressSpace();
        h->releaseFn();
        h->advance(2s);
        h->keyboardTap.pressEscape();
        QCOMPARE(h->state->status(), AppStatus::recording); // deferred to the event loop
        h->advance(0ms);
        QCOMPARE(h->state->status(), AppStatus::idle);
        QCOMPARE(h->chimes(), (QStringList{u"start"_s, u"cancel"_s}));
        QVERIFY(h->recordingsLeft().isEmpty());

        // Hidden, the overlay no longer listens: Escape in the next recording's held phase is not ours.
        h->advance(1s);
        h->pressFn();
        h->overlay->hide();
        h->keyboardTap.pressEscape();
        h->advance(0ms);
        QCOMPARE(h->state->status(), AppStatus::recording);
    }

    void warningAtFourMinutesAndStopAtTheLimit()
    {
        QSignalSpy warning(h->state.get(), &AppState::showTimeWarningChanged);
        h->pressFn();
        h->advance(239s + 950ms);
        QVERIFY(!h->state->showTimeWarning());
        h->advance(50ms);
        QVERIFY(h->state->showTimeWarning());
        h->advance(50ms);
        QVERIFY(h->overlay->view()->timeWarningVisible());
        h->advance(59s + 949ms); // 299.999 s
        QCOMPARE(h->state->status(), AppStatus::recording);
        h->advance(1ms);
        QVERIFY(h->state->status() != AppStatus::recording); // stopped and processed like a release
        QVERIFY(!h->state->showTimeWarning());
        QCOMPARE(warning.count(), 2);
        QVERIFY(h->settle());
        QCOMPARE(h->speechEngine.transcribedPaths().size(), 1);
        h->releaseFn(); // the late release finds nothing to do
        h->advance(1s);
        QCOMPARE(h->state->status(), AppStatus::idle);
    }

    void fnIsIgnoredWhileBusy_data()
    {
        QTest::addColumn<AppStatus>("status");
        QTest::newRow("transcribing") << AppStatus::transcribing;
        QTest::newRow("loading the model") << AppStatus::loadingModel;
    }

    void fnIsIgnoredWhileBusy()
    {
        QFETCH(AppStatus, status);
        h->state->setStatus(status);
        h->holdFn(2s);
        h->state->cancelRecording();
        h->state->stopRecordingAndProcess();
        h->advance(1s);
        QCOMPARE(h->state->status(), status);
        QCOMPARE(h->microphone().startCount(), 0);
        QVERIFY(h->chimes().isEmpty());
        QCOMPARE(h->overlayWindows->made, 0);
    }

    void recorderThatCannotStartLeavesEverythingIdle()
    {
        ConsoleCapture console;
        h->microphone().failNextStart(u"no device"_s);
        h->pressFn();
        QCOMPARE(h->state->status(), AppStatus::idle);
        QVERIFY(console.lines().contains(u"Failed to start recording"_s));
        QVERIFY(!h->state->showRecordingWidget());
        QVERIFY(h->chimes().isEmpty());
        QCOMPARE(h->overlayWindows->made, 0);
        h->advance(301s); // no timers were armed
        QVERIFY(!h->state->showTimeWarning());
    }

    void stopOrCancelAfterTheRecordingEndedDoNothing()
    {
        h->holdFn(2s);
        h->advance(200ms);
        QVERIFY(h->settle());
        h->state->stopRecordingAndProcess();
        h->state->cancelRecording();
        h->advance(1s);
        QCOMPARE(h->state->status(), AppStatus::idle);
        QCOMPARE(h->chimes(), (QStringList{u"start"_s, u"stop"_s}));
        QCOMPARE(h->speechEngine.transcribedPaths().size(), 1);
    }
};

QTEST_GUILESS_MAIN(RecordingControlTest)
#include "RecordingControl.moc"
