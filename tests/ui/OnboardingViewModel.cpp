#include "ui/onboarding/OnboardingViewModel.h"

#include "core/HotkeyManager.h"
#include "ui/onboarding/ModelLoadText.h"
#include "DictationHarness.h"
#include "FakeHttpServer.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class OnboardingViewModelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DictationHarness> h;
    std::unique_ptr<OnboardingViewModel> m_model;
    bool m_hasMicrophone = true;
    using Step = OnboardingViewModel::Step;

    void build(bool keyboardAccess = true)
    {
        h = std::make_unique<DictationHarness>([keyboardAccess](AppEnvironment &env) {
            env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
            static_cast<FakeKeyboardTap *>(env.keyboardTap)->setAccess(keyboardAccess);
        });
        m_model = std::make_unique<OnboardingViewModel>(h->state.get(), &h->environment.userDefaults(),
                                                        [this] { return m_hasMicrophone; });
    }

    // Moves virtual time on until the model step has an outcome (the start-up sleeps 3 s on its way).
    bool modelStepSettles()
    {
        return QTest::qWaitFor([this] {
            h->advance(250ms);
            return m_model->modelState() != OnboardingViewModel::preparing;
        }, 10000);
    }

    void reachMicrophoneStep()
    {
        m_model->getStarted();
        m_model->accessibilityAppeared();
        m_model->continueFromAccessibility();
        m_model->microphoneAppeared();
        QCOMPARE(m_model->currentStep(), Step::microphone);
    }

private Q_SLOTS:
    void init() { m_hasMicrophone = true; }
    void cleanup()
    {
        m_model.reset();
        h.reset();
    }

    // Every step is left only by its own button, once its gate is open; no button of another step moves it.
    void stepsOpenInOrderOnly()
    {
        build(false);
        m_hasMicrophone = false;
        QCOMPARE(m_model->currentStep(), Step::welcome);
        QCOMPARE(m_model->filledDots(), 1);
        m_model->continueFromAccessibility();
        m_model->continueFromMicrophone();
        m_model->continueFromModel();
        m_model->complete();
        QCOMPARE(m_model->currentStep(), Step::welcome);

        m_model->getStarted();
        m_model->getStarted(); // a second press is not a skip
        QCOMPARE(m_model->currentStep(), Step::accessibility);
        QCOMPARE(m_model->filledDots(), 2);
        m_model->accessibilityAppeared();
        m_model->continueFromAccessibility(); // gate closed: the key hook is not active
        QCOMPARE(m_model->currentStep(), Step::accessibility);

        h->keyboardTap.setAccess(true);
        h->advance(OnboardingViewModel::pollInterval);
        QVERIFY(m_model->accessibilityGranted());
        m_model->continueFromAccessibility();
        QCOMPARE(m_model->currentStep(), Step::microphone);
        m_model->microphoneAppeared();
        m_model->continueFromMicrophone(); // no microphone yet
        QCOMPARE(m_model->currentStep(), Step::microphone);
        QCOMPARE(h->speechEngine.creations(), 0);
        QVERIFY(!QSettings(h->environment.userDefaults().fileName(), QSettings::IniFormat).contains(u"hasCompletedOnboarding"_s));
    }

    // The key hook's poll in virtual time: a retry every 1.5 s while the tap is not active, the card turns
    // green at the tick after it became active, and the poll ends there.
    void accessibilityPollRetriesUntilTheTapIsActive()
    {
        build(false);
        m_model->getStarted();
        m_model->accessibilityAppeared();
        QVERIFY(!m_model->accessibilityGranted());
        QVERIFY(m_model->isPolling());
        const int starts = h->keyboardTap.startCount();
        h->advance(1400ms);
        QCOMPARE(h->keyboardTap.startCount(), starts);
        h->advance(100ms);
        QCOMPARE(h->keyboardTap.startCount(), starts + 1);
        h->advance(3s);
        QCOMPARE(h->keyboardTap.startCount(), starts + 3);
        QVERIFY(!m_model->accessibilityGranted());

        m_model->openAccessibilitySettings(); // shows how, in the window, and polls on
        QVERIFY(m_model->showAccessibilityHelp());
        QVERIFY(m_model->accessibilityHelp().contains(u"X11"_s));
        QVERIFY(m_model->accessibilityHelp().contains(u"fnRoleKey"_s));
        h->keyboardTap.setAccess(true);
        QSignalSpy granted(m_model.get(), &OnboardingViewModel::accessibilityGrantedChanged);
        h->advance(OnboardingViewModel::pollInterval);
        QCOMPARE(granted.count(), 1);
        QVERIFY(!m_model->isPolling());
        const int startsWhenActive = h->keyboardTap.startCount();
        h->advance(10s);
        QCOMPARE(h->keyboardTap.startCount(), startsWhenActive);
    }

    void alreadyActiveTapStopsThePollAtItsFirstTick()
    {
        build(true);
        m_model->getStarted();
        m_model->accessibilityAppeared();
        QVERIFY(m_model->accessibilityGranted());
        QVERIFY(m_model->isPolling());
        h->advance(OnboardingViewModel::pollInterval);
        QVERIFY(!m_model->isPolling());
    }

    // Appearing finds a device or stays quiet; asking again says when there is none, and finds one that was
    // connected meanwhile.
    void microphoneIsLookedForAgain()
    {
        build();
        m_hasMicrophone = false;
        reachMicrophoneStep();
        QVERIFY(!m_model->microphoneGranted());
        QVERIFY(!m_model->microphoneMissing());
        m_model->requestMicrophone();
        QVERIFY(m_model->microphoneMissing());
        QVERIFY(!m_model->microphoneHelp().isEmpty());
        m_hasMicrophone = true;
        m_model->requestMicrophone();
        QVERIFY(m_model->microphoneGranted());
        QVERIFY(!m_model->microphoneMissing());
    }

    // The start-up returning is not enough: the step turns green only when the local engine is ready. A
    // failed download shows what happened and "Try Again" loads again, without a restart.
    void modelStepSucceedsOnlyWithAReadyEngine()
    {
        build();
        const SpeechModelLocation location{u"ggml-x.bin"_s, QUrl(u"http://127.0.0.1:1/ggml-x.bin"_s),
                                           h->environment.path(u"cache/ggml-x.bin"_s)};
        h->speechEngine.setModelLocation(location);
        h->speechEngine.setDownloadProgress({{412'000'000, 874'000'000}});
        h->speechEngine.failCreation(u"Model download failed: Host 127.0.0.1 not found"_s);
        h->speechEngine.hold();
        reachMicrophoneStep();
        QVERIFY(!m_model->downloadSizeKnown());
        m_model->continueFromMicrophone();
        QCOMPARE(m_model->currentStep(), Step::modelDownload);
        QCOMPARE(m_model->modelState(), OnboardingViewModel::preparing);
        QVERIFY(m_model->modelCardBody().startsWith(u"Downloading"_s));
        QVERIFY(m_model->downloadSizeKnown());
        QCOMPARE(m_model->downloadLabel(), u"412 MB of 874 MB"_s);
        QVERIFY(qAbs(m_model->downloadFraction() - 412.0 / 874.0) < 1e-9);
        QCOMPARE(m_model->finishingCue(), QString());
        m_model->continueFromModel(); // nothing to go on with while it prepares
        QCOMPARE(m_model->currentStep(), Step::modelDownload);

        h->speechEngine.release();
        QVERIFY(modelStepSettles());
        QCOMPARE(m_model->modelState(), OnboardingViewModel::failed);
        QVERIFY(m_model->modelError().contains(location.localPath));
        QVERIFY(m_model->modelError().contains(location.sourceUrl.toString()));
        QVERIFY(!m_model->modelCardBody().contains(u"Downloading"_s)); // not while the failure shows
        QCOMPARE(m_model->finishingCue(), QString());

        h->speechEngine.failCreation({});
        h->speechEngine.setDownloadProgress({});
        m_model->retryModel();
        QVERIFY(modelStepSettles());
        QCOMPARE(m_model->modelState(), OnboardingViewModel::modelReady);
        QCOMPARE(h->speechEngine.creations(), 2);
        m_model->continueFromModel();
        QCOMPARE(m_model->currentStep(), Step::ready);

        QSignalSpy completed(m_model.get(), &OnboardingViewModel::onboardingCompleted);
        m_model->complete();
        QCOMPARE(completed.count(), 1);
        QVERIFY(h->environment.reopenUserDefaults()->value(u"hasCompletedOnboarding"_s).toBool());
    }

    // A full bar while the engine still loads, then the rest of the start-up: each says what still runs,
    // and the bar is busy again.
    void finishingCueSaysWhatStillRuns()
    {
        build();
        h->speechEngine.setDownloadProgress({{874'000'000, 874'000'000}});
        h->speechEngine.hold();
        reachMicrophoneStep();
        QSignalSpy cue(m_model.get(), &OnboardingViewModel::finishingCueChanged);
        m_model->continueFromMicrophone();
        QTRY_COMPARE(m_model->finishingCue(), u"Loading the speech model…"_s);
        h->speechEngine.release();
        QTRY_VERIFY(h->state->localWhisperSTT().isReady());
        // The start-up now waits (virtual time) for the local cleanup server.
        QCOMPARE(m_model->modelState(), OnboardingViewModel::preparing);
        QCOMPARE(m_model->finishingCue(), u"Checking for Ollama…"_s);
        QVERIFY(modelStepSettles());
        QCOMPARE(m_model->modelState(), OnboardingViewModel::modelReady);
        QCOMPARE(m_model->finishingCue(), QString());
        QVERIFY(cue.count() >= 3);
    }

    // Without the model the first run can still be finished: the failed step's Continue goes on, and
    // the flag is stored as after a ready model.
    void failedModelLeavesTheWayOn()
    {
        build();
        h->speechEngine.failCreation(u"Model download failed: Connection refused"_s);
        reachMicrophoneStep();
        m_model->continueFromMicrophone();
        QVERIFY(modelStepSettles());
        QCOMPARE(m_model->modelState(), OnboardingViewModel::failed);
        m_model->continueFromModel();
        QCOMPARE(m_model->currentStep(), Step::ready);
        m_model->complete();
        QVERIFY(h->environment.reopenUserDefaults()->value(u"hasCompletedOnboarding"_s).toBool());
        QVERIFY(!h->state->localWhisperSTT().isReady());
    }

    void modelFailureMessages_data()
    {
        QTest::addColumn<bool>("withLocation");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QStringList>("mentions");
        QTest::newRow("not fetched: file, address, place")
            << true << false << QStringList{u"ggml-x.bin"_s, u"https://mirror.test/ggml-x.bin"_s, u"/cache/ggml-x.bin"_s, u"Try Again"_s};
        QTest::newRow("there but unreadable") << true << true << QStringList{u"/cache/ggml-x.bin"_s, u"Delete"_s};
        QTest::newRow("engine gave no file") << false << false << QStringList{u"could not be loaded"_s, u"boom"_s};
    }

    void modelFailureMessages()
    {
        QFETCH(bool, withLocation);
        QFETCH(bool, fileExists);
        QFETCH(QStringList, mentions);
        std::optional<SpeechModelLocation> location;
        if (withLocation)
            location = SpeechModelLocation{u"ggml-x.bin"_s, QUrl(u"https://mirror.test/ggml-x.bin"_s), u"/cache/ggml-x.bin"_s};
        const QString message = ModelLoadText::failureMessage(u"boom"_s, location, fileExists);
        for (const QString &mention : mentions)
            QVERIFY2(message.contains(mention), qPrintable(message));
    }

    void byteTexts_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("percent");
        QTest::newRow("the published model") << qint64(412'000'000) << qint64(874'188'075) << u"412 MB of 874 MB"_s << 47;
        QTest::newRow("small sizes keep a decimal") << qint64(1'550'000) << qint64(3'100'000) << u"1.6 MB of 3.1 MB"_s << 50;
        QTest::newRow("gigabytes") << qint64(0) << qint64(1'620'000'000) << u"0 bytes of 1.6 GB"_s << 0;
        QTest::newRow("more than announced is shown as all") << qint64(900) << qint64(800) << u"800 bytes of 800 bytes"_s << 100;
        QTest::newRow("size unknown") << qint64(5) << qint64(0) << QString() << -1;
    }

    void byteTexts()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QTEST(ModelLoadText::byteProgress(received, total), "text");
        QCOMPARE(ModelLoadText::percent(received, total).value_or(-1), percent);
    }
};

QTEST_GUILESS_MAIN(OnboardingViewModelTest)
#include "OnboardingViewModel.moc"
