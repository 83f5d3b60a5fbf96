#include "app/AppDelegate.h"
#include "app/KestrinApp.h"
#include "app/StatusTrayIcon.h"
#include "state/AppState.h"
#include "state/RecordingOverlayController.h"
#include "ui/QmlEngineSetup.h"
#include "ui/tray/MenuBarViewModel.h"
#include "ui/onboarding/OnboardingViewModel.h"
#include "platform/audio/WavFormat.h"
#include "workbench/WorkbenchState.h"

#include "FakeClock.h"
#include "FakeKeyboardTap.h"
#include "FakeMicrophone.h"
#include "FakeSpeechEngine.h"
#include "IsolatedAppEnvironment.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class KestrinAppTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeClock> m_clock;
    std::optional<FakeKeyboardTap> m_keyboardTap;
    std::optional<FakeSpeechEngine> m_speechEngine;
    QList<QPointer<FakeMicrophone>> m_microphones;

    std::unique_ptr<KestrinApp> makeApp(int *refreshes = nullptr, const QStringList &leftovers = {})
    {
        // The start-up asks the local LLM server: nobody listens here, and nothing may be launched.
        AppEnvironment env = isolatedAppEnvironment(*m_env, *m_clock);
        env.keyboardTap = &*m_keyboardTap;
        env.speechEngine = &*m_speechEngine;
        env.makeMicrophone = [this] {
            auto microphone = std::make_unique<FakeMicrophone>();
            m_microphones.append(microphone.get());
            return microphone;
        };
        env.leftoverRecordings = leftovers;
        auto app = std::make_unique<KestrinApp>(env);
        if (refreshes)
            app->setCreditRefresh([refreshes] { ++*refreshes; });
        return app;
    }

    // The start-up asks the local LLM server (real loopback I/O) and waits 3 s (virtual time) before asking
    // again: let both kinds of time pass until `done` holds.
    template<typename Predicate>
    bool runStartUpUntil(Predicate done)
    {
        return QTest::qWaitFor([&] {
            m_clock->advance(250ms);
            return done();
        }, 10000);
    }

    void finishSetUp(KestrinApp &app, QSignalSpy &finished)
    {
        QVERIFY(runStartUpUntil([&] { return !finished.isEmpty(); }));
        QCOMPARE(finished.count(), 1);
        QVERIFY(app.overlayController());
        QVERIFY(app.workbenchState());
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_clock.emplace();
        m_keyboardTap.emplace();
        m_speechEngine.emplace();
        m_microphones.clear();
    }
    void cleanup()
    {
        m_speechEngine.reset();
        m_keyboardTap.reset();
        m_clock.reset();
        m_env.reset();
    }

    void paymentLinks_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("payment success") << QStringList{u"quorvel://payment-success"_s} << 1;
        QTest::newRow("with path and query") << QStringList{u"quorvel://payment-success/done?session=42#x"_s} << 1;
        QTest::newRow("two links, two refreshes")
            << QStringList{u"quorvel://payment-success"_s, u"quorvel://payment-success"_s} << 2;
        QTest::newRow("another host") << QStringList{u"quorvel://checkout"_s} << 0;
        QTest::newRow("scheme is case-sensitive") << QStringList{u"Quorvel://payment-success"_s} << 0;
        QTest::newRow("host is case-sensitive") << QStringList{u"quorvel://Payment-Success"_s} << 0;
        QTest::newRow("web link") << QStringList{u"https://payment-success"_s} << 0;
        QTest::newRow("no host") << QStringList{u"quorvel:payment-success"_s} << 0;
        QTest::newRow("not a link") << QStringList{u"--verbose"_s} << 0;
    }

    void paymentLinks()
    {
        QFETCH(QStringList, links);
        QFETCH(int, refreshes);
        int count = 0;
        const auto app = makeApp(&count);
        app->handleArguments(links);
        QCOMPARE(count, refreshes);
    }

    void onboardingFlagChoosesTheView()
    {
        QVERIFY(!makeApp()->hasCompletedOnboarding());
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        QVERIFY(makeApp()->hasCompletedOnboarding());
    }

    void firstRunRunsStartUpTwiceAndSetUpOnce()
    {
        LogCapture log;
        const auto app = makeApp();
        QSignalSpy finished(app.get(), &KestrinApp::setUpFinished);

        // The onboarding reaches its model step: the first start-up run.
        OnboardingViewModel &onboarding = app->onboarding();
        onboarding.getStarted();
        onboarding.accessibilityAppeared();
        onboarding.continueFromAccessibility();
        onboarding.microphoneAppeared();
        onboarding.continueFromMicrophone();
        QVERIFY(runStartUpUntil([&] { return onboarding.modelState() == OnboardingViewModel::modelReady; }));
        QCOMPARE(log.count(u"[STARTUP] Offline mode"_s), 1);
        QCOMPARE(app->appState().status(), AppStatus::idle);

        // Finishing posts "onboardingCompleted"; the main view's own task then finds the set-up under way.
        onboarding.continueFromModel();
        onboarding.complete();
        QVERIFY(app->hasCompletedOnboarding());
        QVERIFY(m_env->reopenUserDefaults()->value(u"hasCompletedOnboarding"_s).toBool());
        QVERIFY(app->isSetUp());
        app->setUpOnce();
        app->handleOnboardingCompleted(); // a second notification finds the flag and the set-up done
        finishSetUp(*app, finished);
        QCOMPARE(log.count(u"[STARTUP] Offline mode"_s), 2);
        QCOMPARE(app->appState().overlayController(), app->overlayController());
        QCOMPARE(app->appState().workbench(), static_cast<WorkbenchSink *>(app->workbenchState()));
    }

    void windowsAndScreenshots()
    {
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        const auto app = makeApp();
        QSignalSpy finished(app.get(), &KestrinApp::setUpFinished);

        app->openWorkbench(); // before the set-up: "Loading..."
        QQuickWindow *workbench = app->workbenchWindow();
        QVERIFY(workbench);
        QCOMPARE(workbench->title(), u"STT Workbench"_s);
        QCOMPARE(workbench->size(), fittedWindowSize(QSize(900, 650), workbench->screen()->availableGeometry()));
        QVERIFY(!app->workbenchReady());

        app->showScenes(); // the main view's appearance starts the set-up
        QQuickWindow *main = app->mainWindow();
        QVERIFY(main);
        QCOMPARE(main->title(), u"Quorvel"_s);
        QCOMPARE(main->objectName(), u"main"_s);
        // 1100×750, or less where the screen's free area cannot hold that with a frame.
        QCOMPARE(main->size(), fittedWindowSize(QSize(1100, 750), main->screen()->availableGeometry()));
        QVERIFY(main->screen()->availableGeometry().contains(main->geometry()));
        QVERIFY(app->isSetUp());
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QVERIFY(main->grabWindow().save(screenshotFolder() + u"/main-window.png"_s));

        finishSetUp(*app, finished);
        QVERIFY(app->workbenchReady());
        QCOMPARE(app->workbenchWindow(), workbench); // switched in place, not reopened
        QVERIFY(QTest::qWaitForWindowExposed(workbench));
        QVERIFY(workbench->grabWindow().save(screenshotFolder() + u"/workbench-window.png"_s));

        app->openMenuBarWindow();
        QVERIFY(app->menuBarWindow());
    }

    // The key works from the start: a hands-free recording made while the start-up still waits (the local
    // LLM server's second look, 3 s on) has its overlay and the overlay's buttons, and the overlay's cancel
    // ends it.
    void aRecordingDuringTheStartUpHasItsOverlay()
    {
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        const auto app = makeApp();
        QSignalSpy finished(app.get(), &KestrinApp::setUpFinished);
        app->setUpOnce();
        QVERIFY(QTest::qWaitFor([this] { return m_clock->hasCallAt(3s); }, 10000));
        QCOMPARE(app->appState().status(), AppStatus::idle);

        m_keyboardTap->pressRoleKey();
        m_keyboardTap->pressSpace();
        m_keyboardTap->releaseSpace();
        m_keyboardTap->releaseRoleKey();
        QVERIFY(QTest::qWaitFor([&] { return app->appState().status() == AppStatus::recording; }, 10000));
        RecordingOverlayController *overlay = app->overlayController();
        QVERIFY(overlay);
        QVERIFY(overlay->hasPanel());
        QVERIFY(overlay->controlsVisible);
        QVERIFY(finished.isEmpty()); // still waiting

        overlay->view()->cancel();
        QCOMPARE(app->appState().status(), AppStatus::idle);
        finishSetUp(*app, finished);
        QCOMPARE(app->overlayController(), overlay);
    }

    // Quitting while the start-up still waits, before it made the Workbench: the dictation being recorded is
    // in the Workbench's store all the same.
    void aQuitBeforeTheWorkbenchIsMadeKeepsTheDictation()
    {
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        const auto app = makeApp();
        app->setUpOnce();
        QVERIFY(QTest::qWaitFor([this] { return m_clock->hasCallAt(3s); }, 10000));
        m_keyboardTap->pressRoleKey();
        m_keyboardTap->pressSpace();
        m_keyboardTap->releaseSpace();
        m_keyboardTap->releaseRoleKey();
        QVERIFY(QTest::qWaitFor([&] { return app->appState().status() == AppStatus::recording; }, 10000));
        const auto running = std::find_if(m_microphones.cbegin(), m_microphones.cend(),
                                          [](const QPointer<FakeMicrophone> &microphone) { return microphone && microphone->isRunning(); });
        QVERIFY(running != m_microphones.cend());
        FakeMicrophone *microphone = *running;
        microphone->deliverSamples(std::vector<float>(24000, 0.1f));
        m_clock->advance(1500ms);
        QVERIFY(!app->workbenchState());

        app->keepDictationsAtQuit();
        const QList<WorkbenchRecordingData> stored = WorkbenchStore(WorkbenchStore::defaultRootFolder()).loadRecordings();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().notes, AppState::kQuitWhileRecordingNote);
        QVERIFY(QDir(m_env->path(u"runtime"_s)).entryList({u"dictation_*"_s}, QDir::Files).isEmpty());
    }

    // What an earlier run left in the temporary folder is in the Workbench the set-up makes.
    void theSetUpTakesInWhatAnEarlierRunLeft()
    {
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        const QString leftover = m_env->writeFile(u"runtime/dictation_1733846400.wav"_s,
                                                  pcmWavHeader(16000, 1, 16, 32000) + QByteArray(32000, 'a'));
        const auto app = makeApp(nullptr, {leftover});
        QSignalSpy finished(app.get(), &KestrinApp::setUpFinished);
        app->setUpOnce();
        finishSetUp(*app, finished);
        QCOMPARE(app->workbenchState()->recordingCount(), 1);
        QCOMPARE(app->workbenchState()->recordings().first()->notes(), WorkbenchState::kLeftoverDictationNote);
        QVERIFY(!QFileInfo::exists(leftover));
    }

    void reopenBringsBackTheMainWindow()
    {
        AppDelegate delegate;
        QWindow main;
        main.setObjectName(u"main"_s);
        QWindow other;
        QVERIFY(delegate.applicationShouldHandleReopen({&other, &main}, true));
        QVERIFY(!main.isVisible());
        QVERIFY(!delegate.applicationShouldHandleReopen({&other, &main}, false));
        QVERIFY(main.isVisible());
        QVERIFY(delegate.applicationShouldHandleReopen({&other}, false));
    }

    void trayIconFollowsTheStatus()
    {
        const auto app = makeApp();
        StatusTrayIcon tray(&app->appState());
        QCOMPARE(tray.currentIconName(), StatusTrayIcon::iconFor(AppStatus::loadingModel).themeName);
        app->appState().setStatus(AppStatus::recording);
        QCOMPARE(tray.currentIconName(), u":/icons/mic-recording.svg"_s);
        app->appState().setStatus(AppStatus::idle);
        QCOMPARE(tray.currentIconName(), u"audio-input-microphone"_s);
        for (AppStatus status : {AppStatus::idle, AppStatus::recording, AppStatus::transcribing, AppStatus::loadingModel})
            QVERIFY(!QIcon(StatusTrayIcon::iconFor(status).bundledResource).isNull());
    }
};

QTEST_MAIN(KestrinAppTest)
#include "KestrinApp.moc"
