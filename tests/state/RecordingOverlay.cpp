#include "DictationHarness.h"
#include "LogCapture.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

class RecordingOverlayTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DictationHarness> h;

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<DictationHarness>();
        h->loadModel();
    }
    void cleanup() { h.reset(); }

    void barHeights_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<QList<double>>("heights");
        QTest::newRow("silence shows the rising profile")
            << 0.0f << QList<double>{4, 5.584, 8.224, 11.92, 12.448, 11.92, 10.336};
        QTest::newRow("a quarter fills every bar") << 0.25f << QList<double>{12.8, 17.2, 21.6, 26, 21.6, 17.2, 12.8};
        QTest::newRow("loud is clamped at 26") << 3.0f << QList<double>{12.8, 17.2, 21.6, 26, 21.6, 17.2, 12.8};
        QTest::newRow("negative counts as nothing") << -1.0f << QList<double>{4, 4, 4, 4, 4, 4, 4};
    }

    void barHeights()
    {
        QFETCH(float, level);
        QFETCH(QList<double>, heights);
        for (int i = 0; i < RecordingOverlayModel::kBarCount; ++i)
            QVERIFY2(qAbs(RecordingOverlayModel::barHeight(level, i, RecordingOverlayModel::kBarCount) - heights[i])
                         < 0.01,
                     qPrintable(u"bar %1"_s.arg(i)));
    }

    void showTwiceMakesOneWindowAndHideFadesItOut()
    {
        h->overlay->show();
        h->overlay->show();
        QCOMPARE(h->overlayWindows->made, 1);
        QCOMPARE(h->overlayWindows->presented, 1);
        h->overlay->controlsVisible = true;
        h->overlay->isProcessing = true;
        h->overlay->hide();
        QVERIFY(!h->overlay->isProcessing);
        QCOMPARE(h->overlayWindows->fadedOut, 1);
        QVERIFY(h->overlay->hasPanel()); // still fading
        h->advance(119ms);
        QCOMPARE(h->overlayWindows->openWindows, 1);
        h->advance(1ms);
        QCOMPARE(h->overlayWindows->openWindows, 0);
        QVERIFY(!h->overlay->hasPanel());
        QVERIFY(!h->overlay->controlsVisible);
        h->overlay->hide(); // nothing left to hide
        QCOMPARE(h->overlayWindows->fadedOut, 1);
    }

    void showDuringTheFadeOutGivesTheNewRecordingItsOverlay()
    {
        h->holdFn(2s);
        h->advance(200ms);
        QVERIFY(h->settle());
        QVERIFY(h->overlay->isFadingOut());

        h->pressFn(); // the next dictation starts while the last overlay fades
        QCOMPARE(h->overlayWindows->made, 2);
        QCOMPARE(h->overlayWindows->openWindows, 1);
        h->advance(500ms); // the old fade's end must not take the new overlay away
        QVERIFY(h->overlay->hasPanel());
        QCOMPARE(h->overlayWindows->openWindows, 1);
        h->keyboardTap.pressEscape(); // and Escape still cancels
        h->advance(0ms);
        QCOMPARE(h->state->status(), AppStatus::idle);
    }

    void viewFollowsTheStateOnItsTicks()
    {
        h->overlay->show();
        RecordingOverlayModel *view = h->overlay->view();
        // Built small and set to appear once on screen, so that the capsule springs in.
        QVERIFY(!h->overlayWindows->appearWhenPresented);
        QVERIFY(view->appear());
        QVERIFY(view->showsLocalModeTag());
        QVERIFY(!view->showModeLabelAnimated());
        h->advance(200ms);
        QVERIFY(view->showModeLabelAnimated());

        h->overlay->controlsVisible = true;
        QVERIFY(!view->controlsVisible());
        h->advance(50ms);
        QVERIFY(view->controlsVisible());

        h->state->setDictationMode(DictationMode::online);
        h->advance(50ms);
        QCOMPARE(view->modeLabel(), u"Enhanced"_s);
        QVERIFY(!view->showsLocalModeTag());

        QSignalSpy spinner(view, &RecordingOverlayModel::showsSpinnerChanged);
        h->overlay->isProcessing = true;
        h->advance(50ms);
        QVERIFY(view->processingVisible());
        QCOMPARE(view->processingMessage(), u"Processing..."_s);
        // The message did not change, but the spinner came: its watchers hear of it.
        QVERIFY(view->showsSpinner());
        QVERIFY(!spinner.isEmpty());
        h->advance(5s);
        QCOMPARE(view->processingMessage(), u"Processing..."_s); // exactly 5 s is not longer
        h->advance(50ms);
        QCOMPARE(view->processingMessage(), u"Taking a little longer..."_s);
        h->overlay->isProcessing = false;
        h->advance(50ms);
        h->overlay->isProcessing = true;
        h->advance(50ms);
        QCOMPARE(view->processingMessage(), u"Processing..."_s); // a new phase starts afresh
    }

    void buttonsReachTheRecording()
    {
        h->pressFn();
        h->keyboardTap.pressSpace();
        h->releaseFn();
        h->overlay->view()->cancel();
        QCOMPARE(h->state->status(), AppStatus::idle);
        QCOMPARE(h->chimes(), (QStringList{u"start"_s, u"cancel"_s}));
    }

    // Without a speech model an offline dictation is still recorded, but the overlay warns in place of
    // "Local mode", says at the release that nothing will be pasted, and keeps saying it long enough to be
    // read; once the model is there, the same press pastes.
    void withoutASpeechModelTheOverlaySaysNothingWillBePasted()
    {
        LogCapture log;
        h.reset();
        h = std::make_unique<DictationHarness>();
        h->speechEngine.failCreation(u"Model download failed: Connection refused"_s);
        QVERIFY(h->runToEnd(h->state->loadLocalModel()));
        QVERIFY(!h->state->offlineRoadReady());

        h->pressFn();
        QCOMPARE(h->state->status(), AppStatus::recording);
        RecordingOverlayModel *view = h->overlay->view();
        QVERIFY(view->showsNotReadyTag());
        QVERIFY(!view->showsLocalModeTag());

        h->speak(2s);
        h->releaseFn();
        h->advance(200ms); // the release grace
        QVERIFY(view->processingVisible());
        QVERIFY(!view->showsSpinner());
        QCOMPARE(view->processingMessage(), u"Nothing will be pasted"_s);
        QVERIFY(h->settle());
        QVERIFY(h->pasted.isEmpty());
        QCOMPARE(h->workbench.handed.size(), 1); // the recording is kept all the same
        QVERIFY(log.texts().contains(u"LocalWhisper not loaded — cannot transcribe"_s));

        // The notice stays, unchanged by the ticks, then fades like any overlay.
        h->advance(RecordingOverlayController::kNoticeDuration - 1ms);
        QCOMPARE(h->overlayWindows->fadedOut, 0);
        QCOMPARE(view->processingMessage(), u"Nothing will be pasted"_s);
        h->advance(1ms);
        QCOMPARE(h->overlayWindows->fadedOut, 1);
        h->advance(RecordingOverlayController::kFadeOutDuration);
        QVERIFY(!h->overlay->hasPanel());

        // Cloud mode does not take the offline road: no warning there.
        h->state->setDictationMode(DictationMode::online);
        QVERIFY(h->state->offlineRoadReady());
        h->state->setDictationMode(DictationMode::offline);

        h->speechEngine.failCreation({});
        h->speechEngine.setTranscription({QStringList{u"hello world"_s}, {}});
        QVERIFY(h->runToEnd(h->state->loadLocalModel()));
        h->pressFn();
        QVERIFY(h->overlay->view()->showsLocalModeTag());
        QVERIFY(!h->overlay->view()->showsNotReadyTag());
        h->speak(2s);
        h->releaseFn();
        h->advance(200ms);
        QVERIFY(h->settle());
        QVERIFY(QTest::qWaitFor([this] { // the keystroke follows the clipboard write on the clock
            h->advance(50ms);
            return !h->pasted.isEmpty();
        }, 10000));
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
    }

    void withoutAWindowTheRestStillWorks()
    {
        h.reset();
        h = std::make_unique<DictationHarness>([](AppEnvironment &env) { env.makeOverlayWindow = nullptr; });
        h->loadModel();
        h->pressFn();
        QVERIFY(h->overlay->hasPanel());
        h->keyboardTap.pressEscape();
        h->advance(0ms);
        QCOMPARE(h->state->status(), AppStatus::idle);
    }
};

QTEST_GUILESS_MAIN(RecordingOverlayTest)
#include "RecordingOverlay.moc"
