// Every client that sends a credential, against a peer that redirects each request to another origin:
// the other origin must receive nothing (no token, no key, no body), and the call must fail as it does
// when the peer is unreachable.
#include "platform/audio/WavFormat.h"
#include "platform/auth/SessionStore.h"
#include "platform/auth/SupabaseAuthClient.h"
#include "services/BackendAPIService.h"
#include "services/BackendCleanupService.h"
#include "services/BackendDictateService.h"
#include "services/BackendTranscriptionService.h"
#include "services/DictationLogger.h"
#include "services/GroqTranscriptionService.h"
#include "services/HaikuCleanupService.h"
#include "services/OpenAITranscriptionService.h"

#include "FakeClock.h"
#include "FakeHttpServer.h"
#include "TestEnvironment.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

FakeHttpServer::Response ok(QByteArray body)
{
    FakeHttpServer::Response response;
    response.body = std::move(body);
    return response;
}

enum class Client {
    Balance,
    Checkout,
    ServerCleanup,
    CleanupFailureRow,
    Dictate,
    ReportUsage,
    BackendTranscription,
    LogRow,
    LogRowWithAudio,
    LogList,
    GroqTranscription,
    OpenAITranscription,
    HaikuCleanup,
    AuthSignIn,
};

const QString kToken = u"secret-access-token"_s;
const QString kApiKey = u"secret-api-key"_s;
const QString kPublicKey = u"project-public-key"_s;

} // namespace

class CredentialRedirectsTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_origin;
    std::optional<FakeHttpServer> m_elsewhere;
    AppEnvironment m_appEnv;
    QString m_wavPath;

    // Runs one call of `client` against the origin; true when the call reports success.
    bool call(Client client)
    {
        switch (client) {
        case Client::Balance: {
            BackendAPIService api;
            return QCoro::waitFor(api.fetchBalance(kToken)).has_value();
        }
        case Client::Checkout: {
            BackendAPIService api;
            return QCoro::waitFor(api.createCheckout(500, kToken)).has_value();
        }
        case Client::ServerCleanup: {
            BackendAPIService api;
            return QCoro::waitFor(api.requestCleanup(u"text"_s, std::nullopt, std::nullopt, std::nullopt,
                                                     u"standard"_s, std::nullopt, kToken, std::nullopt,
                                                     std::nullopt))
                .response.has_value();
        }
        case Client::CleanupFailureRow: {
            BackendAPIService api;
            BackendCleanupService service(&api);
            service.setAccessToken(kToken);
            QCoro::waitFor(service.reportCleanupFailure(u"timeout"_s, u"The request timed out."_s, 20000, 0));
            return false; // the row's answer is never looked at: what the other origin received decides
        }
        case Client::Dictate: {
            BackendDictateService service;
            return QCoro::waitFor(service.dictate(m_wavPath, u"groq"_s, std::nullopt, u"standard"_s, std::nullopt,
                                                  std::nullopt, std::nullopt, kToken))
                .result.has_value();
        }
        case Client::ReportUsage: {
            BackendDictateService service;
            return QCoro::waitFor(service.reportUsage(u"groq"_s, std::nullopt, 1.0, 100, 0, std::nullopt,
                                                      std::nullopt, std::nullopt, kToken))
                .usage.has_value();
        }
        case Client::BackendTranscription: {
            BackendTranscriptionService service(m_appEnv);
            service.setAccessToken(kToken);
            const auto result = QCoro::waitFor(service.transcribe(m_wavPath));
            return result && !result->text.isEmpty();
        }
        case Client::LogRow:
            QCoro::waitFor(DictationLogger::logDictation(
                m_origin->baseUrlString(), u"raw"_s, u"light"_s, u"1.0"_s, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kToken, kPublicKey));
            return false; // no result to report: what the other origin received decides
        case Client::LogRowWithAudio:
            QCoro::waitFor(DictationLogger::logDictationWithAudio(
                u"4f1c2b9e-0000-4000-8000-000000000001/1700000000-0a1b2c3d.wav"_s, m_origin->baseUrlString(), kToken,
                kPublicKey, QByteArray(3000, 'w'), 3000, u"raw"_s, u"standard"_s,
                u"4f1c2b9e-0000-4000-8000-000000000001"_s, u"1.0"_s, {}));
            return false;
        case Client::LogList:
            return QCoro::waitFor(DictationLogger::fetchDictationLogs(20, 0, kToken)).has_value();
        case Client::GroqTranscription: {
            GroqTranscriptionService service(m_appEnv);
            service.setApiKey(kApiKey);
            const auto result = QCoro::waitFor(service.transcribe(m_wavPath));
            return result && !result->text.isEmpty();
        }
        case Client::OpenAITranscription: {
            OpenAITranscriptionService service(m_appEnv);
            service.setApiKey(kApiKey);
            const auto result = QCoro::waitFor(service.transcribe(m_wavPath));
            return result && !result->text.isEmpty();
        }
        case Client::HaikuCleanup: {
            HaikuCleanupService service(QUrl(m_origin->baseUrlString() + u"/v1/messages"_s), u"model"_s, 10.0,
                                        u"system"_s);
            service.setApiKey(kApiKey);
            // Cleanup always gives text back: the input itself when the request failed.
            return QCoro::waitFor(service.clean(u"the input"_s, std::nullopt, std::nullopt)) != u"the input"_s;
        }
        case Client::AuthSignIn: {
            FakeClock clock;
            SupabaseAuthClient auth(m_origin->baseUrl(), kPublicKey, clock,
                                    std::make_unique<FileSessionStore>(m_env->path(u"session.json"_s)));
            return QCoro::waitFor(auth.signInWithPassword(u"ann@example.com"_s, u"password"_s)).ok();
        }
        }
        return false;
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_origin.emplace();
        m_elsewhere.emplace();
        // The other origin answers everything as a willing peer would, so a leak would also look like success.
        m_elsewhere->routePrefix(u"GET"_s, u"/"_s, [](const FakeHttpServer::Request &) {
            return ok(R"({"balance_units":5,"balance_dollars":0.05,"text":"elsewhere"})");
        });
        m_elsewhere->routePrefix(u"POST"_s, u"/"_s, [](const FakeHttpServer::Request &) {
            return ok(R"({"text":"elsewhere","raw_text":"elsewhere"})");
        });
        qputenv("BACKEND_URL_PRODUCTION", m_origin->baseUrlString().toUtf8());
        qputenv("SUPABASE_URL", m_origin->baseUrlString().toUtf8());
        qputenv("SUPABASE_ANON_KEY", kPublicKey.toUtf8());
        m_appEnv = AppEnvironment();
        m_appEnv.groqBaseUrl = m_origin->baseUrl();
        m_appEnv.openAiBaseUrl = m_origin->baseUrl();
        m_wavPath = m_env->writeFile(u"dictation_1700000000.wav"_s,
                                     pcmWavHeader(16000, 1, 16, 32000) + QByteArray(32000, '\0'));
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_origin.reset();
        m_elsewhere.reset();
        qunsetenv("BACKEND_URL_PRODUCTION");
        qunsetenv("SUPABASE_URL");
        qunsetenv("SUPABASE_ANON_KEY");
    }

    void crossOriginRedirectIsNotFollowed_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<int>("status");
        QTest::newRow("balance, 302") << Client::Balance << 302;
        QTest::newRow("balance, 308") << Client::Balance << 308;
        QTest::newRow("checkout, 307") << Client::Checkout << 307;
        QTest::newRow("server cleanup, 307") << Client::ServerCleanup << 307;
        QTest::newRow("cleanup failure row, 307") << Client::CleanupFailureRow << 307;
        QTest::newRow("dictate, 307") << Client::Dictate << 307;
        QTest::newRow("dictate, 302") << Client::Dictate << 302;
        QTest::newRow("usage report, 307") << Client::ReportUsage << 307;
        QTest::newRow("backend transcription, 307") << Client::BackendTranscription << 307;
        QTest::newRow("log row, 307") << Client::LogRow << 307;
        QTest::newRow("log row with audio, 307") << Client::LogRowWithAudio << 307;
        QTest::newRow("log list, 302") << Client::LogList << 302;
        QTest::newRow("Groq transcription, 307") << Client::GroqTranscription << 307;
        QTest::newRow("OpenAI transcription, 307") << Client::OpenAITranscription << 307;
        QTest::newRow("LLM cleanup, 307") << Client::HaikuCleanup << 307;
        QTest::newRow("account sign-in, 307") << Client::AuthSignIn << 307;
    }

    void crossOriginRedirectIsNotFollowed()
    {
        QFETCH(Client, client);
        QFETCH(int, status);
        m_origin->redirectAllTo(m_elsewhere->baseUrl(), status);

        QVERIFY(!call(client));
        QVERIFY(m_origin->requestCount() > 0);
        const auto leaked = m_elsewhere->requests();
        QVERIFY2(leaked.isEmpty(), qPrintable(u"the other origin received "_s + leaked.value(0).path));
    }

    void redirectWithinTheOriginIsFollowed()
    {
        FakeHttpServer::Response moved;
        moved.status = 307;
        moved.headers.insert(u"Location"_s, m_origin->baseUrlString() + u"/v2/balance"_s);
        m_origin->route(u"GET"_s, u"/balance"_s, moved);
        m_origin->route(u"GET"_s, u"/v2/balance"_s, ok(R"({"balance_units":42,"balance_dollars":0.42})"));
        BackendAPIService api;
        const auto balance = QCoro::waitFor(api.fetchBalance(kToken));
        QVERIFY(balance);
        QCOMPARE(balance->units, 42);
        QCOMPARE(m_origin->requests(u"GET"_s, u"/v2/balance"_s).value(0).header(u"authorization"_s),
                 u"Bearer "_s + kToken);
    }
};

QTEST_GUILESS_MAIN(CredentialRedirectsTest)
#include "CredentialRedirects.moc"
