#include "DictationHarness.h"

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

        h->overlay->isProcessing = true;
        h->advance(50ms);
        QVERIFY(view->processingVisible());
        QCOMPARE(view->processingMessage(), u"Processing..."_s);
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
