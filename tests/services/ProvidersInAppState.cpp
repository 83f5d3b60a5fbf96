#include "services/BackendCleanupService.h"
#include "services/OllamaCleanupService.h"

#include "../state/DictationHarness.h"

#include "FakeBackendPeers.h"
#include "FakeHttpServer.h"
#include "FakeProcessLauncher.h"
#include "FakeProviderPeers.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The providers as AppState wires them: the local LLM server's check and launch in the start-up, and the
// server cleanup's credit callbacks.
class ProvidersInAppStateTest : public QObject
{
    Q_OBJECT

private:
    FakeProcessLauncher m_launcher;
    std::optional<FakeHttpServer> m_server;
    std::unique_ptr<DictationHarness> h;

    void makeHarness(const QUrl &ollamaBaseUrl)
    {
        h = std::make_unique<DictationHarness>([this, ollamaBaseUrl](AppEnvironment &env) {
            env.ollamaBaseUrl = ollamaBaseUrl;
            env.processLauncher = &m_launcher;
        });
        h->loadModel();
        h->state->setStatus(AppStatus::loadingModel); // as after construction
    }

    // Starts the start-up and lets it run, without moving virtual time, until it launches the server.
    bool startUntilLaunch(bool &finished)
    {
        QCoro::connect(h->state->startup(), h->state.get(), [&finished] { finished = true; });
        return QTest::qWaitFor([this, &finished] { return finished || !m_launcher.launches().isEmpty(); }, 5000);
    }

private Q_SLOTS:
    void init()
    {
        m_launcher = FakeProcessLauncher();
        m_server.emplace();
        qunsetenv("SUPABASE_URL");
        qunsetenv("SUPABASE_ANON_KEY");
    }

    void cleanup()
    {
        h.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server.reset();
        qunsetenv("BACKEND_URL_PRODUCTION");
    }

    void nothingListeningLaunchesTheServerOnceAndChecksAgainAfterThreeSeconds()
    {
        makeHarness(FakeHttpServer::refusingUrl());
        bool finished = false;
        QVERIFY(startUntilLaunch(finished));
        QCOMPARE(m_launcher.launches().size(), 1);
        QCOMPARE(m_launcher.launches().first().program, u"/usr/local/bin/ollama"_s);
        QCOMPARE(m_launcher.launches().first().arguments, QStringList{u"serve"_s});

        // The second check waits for a call three seconds (virtual) after the launch, still waiting a
        // millisecond before.
        const auto secondCheck = h->clock.monotonicNow() + 3s;
        h->advance(2999ms);
        QVERIFY(h->clock.hasCallAt(secondCheck));
        QVERIFY(!finished);
        h->advance(1ms);
        QVERIFY(QTest::qWaitFor([&finished] { return finished; }, 5000));
        QVERIFY(!h->state->ollamaAvailable());
        QCOMPARE(m_launcher.launches().size(), 1);
    }

    void serverUpAfterTheLaunchIsFoundByTheSecondCheck()
    {
        m_server->route(u"GET"_s, kOllamaTagsPath, ollamaError(503, u"starting"_s));
        makeHarness(m_server->baseUrl());
        bool finished = false;
        QVERIFY(startUntilLaunch(finished));
        QCOMPARE(m_server->requests(u"GET"_s, kOllamaTagsPath).size(), 1);

        m_server->route(u"GET"_s, kOllamaTagsPath, ollamaTags({u"qwen3.5:4b"_s}));
        const auto secondCheck = h->clock.monotonicNow() + 3s;
        h->advance(2999ms);
        QVERIFY(h->clock.hasCallAt(secondCheck));
        QCOMPARE(m_server->requests(u"GET"_s, kOllamaTagsPath).size(), 1);
        h->advance(1ms);
        QVERIFY(QTest::qWaitFor([&finished] { return finished; }, 5000));
        QCOMPARE(m_server->requests(u"GET"_s, kOllamaTagsPath).size(), 2);
        QVERIFY(h->state->ollamaAvailable());
        QCOMPARE(m_launcher.launches().size(), 1);
    }

    void runningServerIsNotLaunched()
    {
        m_server->route(u"GET"_s, kOllamaTagsPath, ollamaTags({u"qwen3.5:4b-q4_K_M"_s}));
        makeHarness(m_server->baseUrl());
        bool finished = false;
        QCoro::connect(h->state->startup(), h->state.get(), [&finished] { finished = true; });
        QVERIFY(QTest::qWaitFor([&finished] { return finished; }, 5000));
        QVERIFY(h->state->ollamaAvailable());
        QVERIFY(m_launcher.launches().isEmpty());
        QCOMPARE(m_server->requests(u"GET"_s, kOllamaTagsPath).size(), 1);
    }

    void serverCleanupAnswersDriveTheCreditFlag()
    {
        FakeProductBackend backend(*m_server);
        qputenv("BACKEND_URL_PRODUCTION", m_server->baseUrlString().toUtf8());
        makeHarness(FakeHttpServer::refusingUrl());
        BackendCleanupService &cleanup = h->state->backendCleanup();
        cleanup.setAccessToken(u"user-token"_s);

        backend.setBalanceUnits(5); // less than a cleanup costs: the server answers 402
        QCOMPARE(QCoro::waitFor(cleanup.clean(u"so ship it"_s, std::nullopt, std::nullopt)),
                 RegexCleanupService().apply(u"so ship it"_s));
        QVERIFY(QTest::qWaitFor([this] { return h->state->insufficientCredits(); }, 2000));
        QCOMPARE(h->state->creditBalanceUnits(), std::optional<qint64>(0));

        backend.setBalanceUnits(50000);
        (void)QCoro::waitFor(cleanup.clean(u"so ship it"_s, std::nullopt, std::nullopt));
        QVERIFY(QTest::qWaitFor([this] { return !h->state->insufficientCredits(); }, 2000));
        QCOMPARE(h->state->creditBalanceUnits(), std::optional<qint64>(backend.balanceUnits()));
    }
};

QTEST_GUILESS_MAIN(ProvidersInAppStateTest)
#include "ProvidersInAppState.moc"
