#include "app/KestrinApp.h"
#include "app/ModelSourceSettings.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "platform/whisper/ModelDownloader.h"
#include "platform/whisper/WhisperSpeechEngine.h"
#include "state/AppState.h"
#include "TestModels.h"
#include "ui/tray/MenuBarViewModel.h"
#include "ui/onboarding/ModelLoadText.h"
#include "ui/onboarding/OnboardingViewModel.h"

#include "FakeClock.h"
#include "FakeHttpServer.h"
#include "FakeKeyboardTap.h"
#include "FakeMicrophone.h"
#include "IsolatedAppEnvironment.h"
#include "QuickItems.h"
#include "SettledLook.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// A first run as a new user has it: a fresh home, the onboarding in the main window, the speech model
// downloaded from a mirror named by the configuration (a loopback peer serving a small real model) and
// loaded by the real engine, and screenshots of every card.
class FirstRunDesktopTest : public QObject
{
    Q_OBJECT

private:
    static constexpr auto kFileName = "ggml-large-v3-turbo-q8_0.bin";
    QByteArray m_model;
    std::optional<TestEnvironment> m_env;
    std::optional<FakeClock> m_clock;
    std::optional<FakeKeyboardTap> m_keyboardTap;
    std::unique_ptr<ModelDownloader> m_downloader;
    std::unique_ptr<WhisperSpeechEngine> m_speechEngine;
    std::unique_ptr<KestrinApp> m_app;

    // The application as main() builds it, on this session's desktop, with the model from `baseUrl`.
    void startApplication(const QString &baseUrl, bool keyboardAccess = true, bool microphone = true)
    {
        m_env.emplace();
        m_clock.emplace();
        m_keyboardTap.emplace();
        m_keyboardTap->setAccess(keyboardAccess);
        qputenv("QUORVEL_MODEL_BASE_URL", baseUrl.toUtf8());
        qputenv("QUORVEL_MODEL_SIZE", QByteArray::number(m_model.size()));
        qputenv("QUORVEL_MODEL_SHA256", QCryptographicHash::hash(m_model, QCryptographicHash::Sha256).toHex());
        m_downloader = std::make_unique<ModelDownloader>(ModelSourceSettings::repositoryUrl(), ModelDownloader::defaultCacheFolder());
        m_speechEngine = std::make_unique<WhisperSpeechEngine>(m_downloader.get(), 2, &ModelSourceSettings::sourceForVariant);
        AppEnvironment env = isolatedAppEnvironment(*m_env, *m_clock);
        env.keyboardTap = &*m_keyboardTap;
        env.speechEngine = m_speechEngine.get();
        env.makeMicrophone = [microphone] {
            auto capture = std::make_unique<FakeMicrophone>();
            if (!microphone)
                capture->setInputFormat({}); // no usable input
            return capture;
        };
        m_app = std::make_unique<KestrinApp>(env);
        m_app->showScenes();
        QVERIFY(m_app->mainWindow());
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow(), 30000));
    }

    // `movingPixels`: room for what never stops (a busy bar).
    void shoot(const QString &name, int movingPixels = 0)
    {
        QQuickWindow *window = m_app->mainWindow();
        // The card's slide-in has ended: the picture shows where it rests.
        const QImage picture = settledLook([window] { return window->grabWindow(); }, movingPixels);
        QVERIFY2(!picture.isNull(), "the window never came to rest");
        QVERIFY(picture.save(screenshotFolder() + u"/"_s + name));
    }

    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    // The model step has an outcome; the start-up sleeps 3 s (virtual) before it returns.
    bool modelStepSettles()
    {
        OnboardingViewModel &onboarding = m_app->onboarding();
        return QTest::qWaitFor([&] {
            m_clock->advance(250ms);
            return onboarding.modelState() != OnboardingViewModel::preparing;
        }, 60000);
    }

    void walkToTheModelStep()
    {
        OnboardingViewModel &onboarding = m_app->onboarding();
        shoot(u"onboarding-1-welcome.png"_s);
        onboarding.getStarted();
        shoot(u"onboarding-2-accessibility.png"_s);
        onboarding.continueFromAccessibility();
        QCOMPARE(onboarding.currentStep(), OnboardingViewModel::microphone);
        shoot(u"onboarding-3-microphone.png"_s);
        onboarding.continueFromMicrophone();
        QCOMPARE(onboarding.currentStep(), OnboardingViewModel::modelDownload);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_model = testModelBytes(quorvel::tools::ModelShape::toy());
        QVERIFY(!m_model.isEmpty());
    }
    void cleanup()
    {
        m_app.reset();
        m_speechEngine.reset();
        m_downloader.reset();
        m_keyboardTap.reset();
        m_clock.reset();
        m_env.reset();
    }

    // The peer holds the transfer at half: the bar stands at 50 % with the sizes under it. Let go, the model
    // loads, the step turns green, and "Start Using Quorvel" stores the flag and shows the main view.
    void firstRunDownloadsTheModel()
    {
        FakeHttpServer mirror;
        FakeHttpServer::Response file;
        file.contentType = u"application/octet-stream"_s;
        file.body = m_model;
        file.pauseAfterBytes = m_model.size() / 2;
        mirror.route(u"GET"_s, u"/models/"_s + QString::fromLatin1(kFileName), file);
        startApplication(mirror.baseUrlString() + u"/models"_s);
        QVERIFY(!m_app->hasCompletedOnboarding());
        QVERIFY(findItem(m_app->mainWindow()->contentItem(), u"onboardingView"_s));
        // The drawn 500 less its margins of 24.
        QCOMPARE(findItem(m_app->mainWindow()->contentItem(), u"stepCard"_s)->width(), 452.0);
        walkToTheModelStep();

        OnboardingViewModel &onboarding = m_app->onboarding();
        QVERIFY(QTest::qWaitFor([&] { return mirror.pausedTransfers() == 1; }, 60000));
        QVERIFY(QTest::qWaitFor([&] { return onboarding.downloadFraction() >= 0.49; }, 60000));
        QVERIFY(qAbs(onboarding.downloadFraction() - 0.5) < 0.01);
        QCOMPARE(onboarding.downloadLabel(),
                 ModelLoadText::byteSize(m_model.size() / 2) + u" of "_s + ModelLoadText::byteSize(m_model.size()));
        // The tray window's "Loading model..." state shows the same download.
        QCOMPARE(m_app->menuBar().statusHint(),
                 u"Downloading speech model... %1%"_s.arg(*ModelLoadText::percent(m_model.size() / 2, m_model.size())));
        shoot(u"onboarding-4-model-half.png"_s);

        mirror.releasePausedTransfers();
        // Loaded, the model leaves the start-up looking for the local cleanup server (3 s of the test's
        // clock, which stands still here): the full bar turns busy again and says so.
        QVERIFY(QTest::qWaitFor([&] { return m_app->appState().localWhisperSTT().isReady(); }, 60000));
        QCOMPARE(onboarding.modelState(), OnboardingViewModel::preparing);
        QCOMPARE(onboarding.finishingCue(), u"Checking for Ollama…"_s);
        shoot(u"onboarding-4-model-finishing.png"_s, 4000);
        QVERIFY(modelStepSettles());
        QCOMPARE(onboarding.modelState(), OnboardingViewModel::modelReady);
        QVERIFY(m_app->appState().localWhisperSTT().isReady());
        shoot(u"onboarding-4-model-ready.png"_s);
        onboarding.continueFromModel();
        shoot(u"onboarding-5-ready.png"_s);
        onboarding.complete();
        QVERIFY(m_app->hasCompletedOnboarding());
        QVERIFY(m_env->reopenUserDefaults()->value(u"hasCompletedOnboarding"_s).toBool());
        // The window's content switches to the main view.
        QTRY_VERIFY_WITH_TIMEOUT(!findItem(m_app->mainWindow()->contentItem(), u"onboardingView"_s), 30000);
        QVERIFY(m_app->mainWindow()->isVisible());
        shoot(u"first-run-main-window.png"_s);
    }

    // The cards that wait: no key hook (with the help shown) and no microphone (after asking again).
    void cardsThatWait()
    {
        startApplication(FakeHttpServer::refusingUrl().toString(), false, false);
        OnboardingViewModel &onboarding = m_app->onboarding();
        onboarding.getStarted();
        shoot(u"onboarding-2-accessibility-waiting.png"_s);
        onboarding.openAccessibilitySettings();
        shoot(u"onboarding-2-accessibility-help.png"_s);
        m_keyboardTap->setAccess(true);
        QVERIFY(QTest::qWaitFor([&] {
            m_clock->advance(OnboardingViewModel::pollInterval);
            return onboarding.accessibilityGranted();
        }, 30000));
        onboarding.continueFromAccessibility();
        onboarding.requestMicrophone();
        QVERIFY(onboarding.microphoneMissing());
        shoot(u"onboarding-3-no-microphone.png"_s);
    }

    // Nobody answers where the model should come from: the card says which file, from where and where to
    // put it, with "Try Again"; once the peer is up, a retry downloads and loads it without a restart.
    void refusedDownloadCanBeRetried()
    {
        const QUrl refusing = FakeHttpServer::refusingUrl();
        startApplication(refusing.toString() + u"/models"_s);
        walkToTheModelStep();
        QVERIFY(modelStepSettles());
        OnboardingViewModel &onboarding = m_app->onboarding();
        QCOMPARE(onboarding.modelState(), OnboardingViewModel::failed);
        const QString cachePath = ModelDownloader::defaultCacheFolder() + u'/' + QString::fromLatin1(kFileName);
        QVERIFY2(onboarding.modelError().contains(cachePath), qPrintable(onboarding.modelError()));
        QVERIFY(onboarding.modelError().contains(refusing.toString()));
        QVERIFY(!m_app->menuBar().modelProblem().isEmpty());
        shoot(u"onboarding-4-model-error.png"_s);

        FakeHttpServer mirror(quint16(refusing.port()));
        FakeHttpServer::Response file;
        file.contentType = u"application/octet-stream"_s;
        file.body = m_model;
        mirror.route(u"GET"_s, u"/models/"_s + QString::fromLatin1(kFileName), file);
        onboarding.retryModel();
        QVERIFY(modelStepSettles());
        QCOMPARE(onboarding.modelState(), OnboardingViewModel::modelReady);
        QVERIFY(m_app->menuBar().modelProblem().isEmpty());
    }

    // Offline, the model cannot be fetched: the failed card's "Continue" still leads on, and the main
    // window and the tray then say that the model is missing, each with its retry.
    void offlineFirstRunReachesTheMainWindow()
    {
        startApplication(FakeHttpServer::refusingUrl().toString() + u"/models"_s);
        walkToTheModelStep();
        QVERIFY(modelStepSettles());
        OnboardingViewModel &onboarding = m_app->onboarding();
        QCOMPARE(onboarding.modelState(), OnboardingViewModel::failed);
        QQuickWindow *window = m_app->mainWindow();
        QVERIFY(findItem(window->contentItem(), u"tryAgain"_s)->isVisible());
        QVERIFY(clickQuickItem(window, findItem(window->contentItem(), u"continueWithoutModel"_s), 30000));
        QTRY_COMPARE_WITH_TIMEOUT(onboarding.currentStep(), OnboardingViewModel::ready, 30000);
        QVERIFY(clickQuickItem(window, findItem(window->contentItem(), u"startUsing"_s), 30000));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->hasCompletedOnboarding(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!findItem(window->contentItem(), u"onboardingView"_s), 30000);

        // The one-time set-up runs the start-up again, which fails the same way.
        QVERIFY(QTest::qWaitFor([&] {
            m_clock->advance(250ms);
            QQuickItem *retry = findItem(window->contentItem(), u"modelRetry"_s);
            return retry && retry->isVisible();
        }, 60000));
        QCOMPARE(m_app->menuBar().statusTitle(), u"No speech model"_s);
        QVERIFY(!m_app->appState().localWhisperSTT().isReady());
        QVERIFY(findItem(window->contentItem(), u"modelNotice"_s)->isVisible());
        shoot(u"first-run-offline-main-window.png"_s);
    }
};

QTEST_MAIN(FirstRunDesktopTest)
#include "FirstRunDesktop.moc"
