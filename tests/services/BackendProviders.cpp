#include "core/RegexCleanupService.h"
#include "services/BackendAPIService.h"
#include "services/BackendCleanupService.h"
#include "services/BackendTranscriptionService.h"

#include "FakeBackendPeers.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

FakeHttpServer::Response answer(int status, const QByteArray &body, std::chrono::milliseconds delay = 0ms)
{
    FakeHttpServer::Response response;
    response.status = status;
    response.body = body;
    response.delay = delay;
    return response;
}

} // namespace

// The backend's separate transcription and cleanup endpoints as providers: the product backend and the
// hosted backend's "cleanup_failures" table are loopback fakes named by the configuration's environment.
class BackendProvidersTest : public QObject
{
    Q_OBJECT

private:
    const QString kToken = u"user-token"_s;
    const QString kInput = u"um so i think we should ship it"_s;

    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_backendServer;
    std::optional<FakeHttpServer> m_hostedServer;
    std::optional<FakeProductBackend> m_backend;
    std::optional<FakeHostedBackend> m_hosted;
    AppEnvironment m_appEnv;
    QString m_wavPath;

    std::optional<TranscriptionResult> transcribe(const QString &token, const QString &wavPath,
                                                  std::chrono::milliseconds timeout = 5s)
    {
        BackendTranscriptionService service(m_appEnv, timeout);
        service.setAccessToken(token);
        return QCoro::waitFor(service.transcribe(wavPath));
    }

    QString regexCleanup(const QString &text) const { return RegexCleanupService().apply(text); }

    // That `service` has sent no failure row so far, shown without waiting a fixed time for nothing to happen:
    // configured again, it fails once more, and the row of that failure, which goes out through the same
    // network manager after any earlier one, is the first and only request the hosted server sees.
    void sentNoFailureRowBefore(BackendCleanupService &service)
    {
        qputenv("SUPABASE_URL", m_hostedServer->baseUrlString().toUtf8());
        qputenv("SUPABASE_ANON_KEY", m_hosted->publicKey().toUtf8());
        service.setAccessToken(kToken);
        m_backend->answerNext(u"/cleanup"_s, answer(500, "later"));
        const QByteArray picture(5 * 1024, 'j');   // marks the later row: 5 KB of picture
        QCOMPARE(QCoro::waitFor(service.clean(kInput, picture, std::nullopt)), regexCleanup(kInput));
        QTRY_VERIFY_WITH_TIMEOUT(!m_hostedServer->requests().isEmpty(), 30000);
        QCOMPARE(m_hostedServer->requests().size(), 1);
        QCOMPARE(m_hosted->rows(u"cleanup_failures"_s).size(), 1);
        QCOMPARE(m_hosted->rows(u"cleanup_failures"_s).first().value(u"screenshot_kb"_s).toInteger(), 5);
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_backendServer.emplace();
        m_hostedServer.emplace();
        m_backend.emplace(*m_backendServer);
        m_hosted.emplace(*m_hostedServer);
        qputenv("BACKEND_URL_PRODUCTION", m_backendServer->baseUrlString().toUtf8());
        qputenv("SUPABASE_URL", m_hostedServer->baseUrlString().toUtf8());
        qputenv("SUPABASE_ANON_KEY", m_hosted->publicKey().toUtf8());
        // Not a WAV the encoder accepts: the upload falls back to these bytes as they are.
        m_wavPath = m_env->writeFile(u"dictation_1700000000.wav"_s, QByteArray("RIFF-recording-bytes"));
    }

    void cleanup()
    {
        m_hosted.reset();
        m_backend.reset();
        m_hostedServer.reset();
        m_backendServer.reset();
    }

    // --- transcription ---

    void readinessFollowsTheToken()
    {
        BackendTranscriptionService service(m_appEnv);
        QCOMPARE(service.provider(), u"groq"_s);
        QVERIFY(!service.isReady());
        QSignalSpy readySpy(&service, &TranscriptionProvider::isReadyChanged);
        QSignalSpy tokenSpy(&service, &BackendTranscriptionService::accessTokenChanged);
        service.setAccessToken(kToken);
        service.setAccessToken(kToken);
        QVERIFY(service.isReady());
        QCOMPARE(readySpy.count(), 1);
        QCOMPARE(tokenSpy.count(), 1);
        service.setAccessToken(QString());
        QVERIFY(!service.isReady());
        QCOMPARE(readySpy.count(), 2);
    }

    void transcriptionSendsTheAudioAlone()
    {
        m_backend->setTranscript(u"  ship it \n"_s);
        LogCapture logs;
        const auto result = transcribe(kToken, m_wavPath);
        QVERIFY(result);
        QCOMPARE(result->text, u"ship it"_s);
        QVERIFY(!result->error);

        const auto requests = m_backend->requests(u"/transcribe"_s);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query.value(u"provider"_s), u"groq"_s);
        QCOMPARE(requests.first().header(u"authorization"_s), u"Bearer user-token"_s);
        QCOMPARE(requests.first().parts.size(), 1);
        const auto &audio = requests.first().parts.first();
        QCOMPARE(audio.name, u"audio"_s);
        QCOMPARE(audio.filename, u"audio.wav"_s);
        QCOMPARE(audio.contentType, u"audio/wav"_s);
        QCOMPARE(audio.content, QByteArray("RIFF-recording-bytes"));
        const QStringList lines = logs.texts(u"BackendSTT"_s);
        QVERIFY(!lines.filter(QRegularExpression(u"^Audio for backend STT: 0KB \\(audio\\.wav, conversion: \\d+ms\\)$"_s)).isEmpty());
        QVERIFY(!lines.filter(QRegularExpression(u"^\\[TIMING\\] Backend STT \\(groq\\): \\d+\\.\\d\\ds — 7 chars$"_s)).isEmpty());
    }

    void transcriptionAnswers_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("blank text is no error") << answer(200, R"({"text":"  \n"})") << QString() << QString()
                                                << u"s — 0 chars"_s;
        QTest::newRow("402") << answer(402, R"({"error":"Insufficient credits"})") << QString()
                             << u"Insufficient credits"_s << u"Insufficient credits (402) — backend STT blocked"_s;
        QTest::newRow("500") << answer(500, "upstream exploded") << QString() << u"HTTP 500"_s
                             << u"Backend STT returned 500: upstream exploded"_s;
        QTest::newRow("200 without text") << answer(200, R"({"transcript":"x"})") << QString() << u"Parse error"_s
                                          << u"Failed to parse backend transcribe response"_s;
        QTest::newRow("200 not JSON") << answer(200, "ok") << QString() << u"Parse error"_s
                                      << u"Failed to parse backend transcribe response"_s;
        QTest::newRow("time-out") << answer(200, R"({"text":"late"})", 2s) << QString() << u"The request timed out."_s
                                  << u"Backend STT request failed: The request timed out."_s;
    }

    void transcriptionAnswers()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        m_backend->answerNext(u"/transcribe"_s, response);
        LogCapture logs;
        // Only the time-out case waits briefly.
        const auto result = transcribe(kToken, m_wavPath, response.delay > 0ms ? 300ms : 5s);
        QVERIFY(result);
        QCOMPARE(result->text, text);
        QCOMPARE(result->error.value_or(QString()), error);
        QVERIFY(result->latencySeconds > 0.0);
        const QStringList lines = logs.texts(u"BackendSTT"_s);
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.endsWith(logLine); }),
                 qPrintable(lines.join(u" | "_s)));
    }

    void transcriptionWithoutMeansGivesNoResult_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("backendUrl");
        QTest::addColumn<bool>("recordingExists");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("no token") << QString() << QByteArray() << true
                                  << u"No access token — cannot transcribe via backend"_s;
        QTest::newRow("unusable backend URL") << kToken << QByteArray("not a url") << true
                                              << u"Invalid backend transcribe URL"_s;
        QTest::newRow("no recording") << kToken << QByteArray() << false << u"Failed to read audio file at %1"_s;
    }

    void transcriptionWithoutMeansGivesNoResult()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, backendUrl);
        QFETCH(bool, recordingExists);
        QFETCH(QString, logLine);
        if (!backendUrl.isEmpty())
            qputenv("BACKEND_URL_PRODUCTION", backendUrl);
        const QString recording = recordingExists ? m_wavPath : m_env->path(u"gone.wav"_s);
        LogCapture logs;
        QVERIFY(!transcribe(token, recording));
        QCOMPARE(m_backendServer->requestCount(), 0);
        QVERIFY2(logs.texts(u"BackendSTT"_s).contains(logLine.arg(recording)), qPrintable(logs.texts().join(u" | "_s)));
    }

    // --- cleanup ---

    void cleanupSuccessReportsTheBalance()
    {
        m_backend->setBalanceUnits(50000);
        m_backend->setCleanedText(u"I think we should ship it."_s);
        BackendAPIService api;
        BackendCleanupService service(&api);
        service.setAccessToken(kToken);
        QList<qint64> balances;
        int insufficient = 0;
        service.setOnBalanceUpdated([&](qint64 units) { balances << units; });
        service.setOnInsufficientCredits([&] { ++insufficient; });
        AppContext context;
        context.category = AppContext::Category::codeEditor;
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service.clean(kInput, std::nullopt, context)), u"I think we should ship it."_s);
        QCOMPARE(balances.size(), 1);
        QCOMPARE(balances.first(), m_backend->balanceUnits());
        QCOMPARE(insufficient, 0);
        const QJsonObject body = QJsonDocument::fromJson(m_backend->requests(u"/cleanup"_s).value(0).body).object();
        QCOMPARE(body.value(u"app_context"_s).toString(), u"codeEditor"_s);
        QCOMPARE(body.value(u"cleanup_level"_s).toString(), u"standard"_s);
        QCOMPARE(body.keys(), (QStringList{u"app_context"_s, u"cleanup_level"_s, u"text"_s}));
        QVERIFY(!logs.texts(u"BackendCleanup"_s).filter(QRegularExpression(u"^\\[BACKEND\\] Cleanup done: \\d+\\.\\d\\ds, 31 → 26 chars, cost=\\d+ units$"_s)).isEmpty());
        sentNoFailureRowBefore(service);
    }

    void cleanupAnswerTextComesBackAsItIs_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("balance");
        QTest::newRow("no balance in the answer counts as 0") << QByteArray(R"({"text":"Ship it."})") << u"Ship it."_s
                                                             << qint64(0);
        QTest::newRow("empty text is kept") << QByteArray(R"({"text":"","balance_units":1200})") << QString()
                                            << qint64(1200);
    }

    void cleanupAnswerTextComesBackAsItIs()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(qint64, balance);
        m_backend->answerNext(u"/cleanup"_s, answer(200, body));
        BackendAPIService api;
        BackendCleanupService service(&api);
        service.setAccessToken(kToken);
        std::optional<qint64> reported;
        service.setOnBalanceUpdated([&](qint64 units) { reported = units; });
        QCOMPARE(QCoro::waitFor(service.clean(kInput, std::nullopt, std::nullopt)), text);
        QCOMPARE(reported, std::optional<qint64>(balance));
    }

    void cleanupFailuresFallBackAndAreRecorded_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("errorType");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("insufficientCalls");

        QTest::newRow("402 exhausted credits")
            << answer(402, R"({"error":"Insufficient credits","balance_units":0})") << false << u"insufficient_credits"_s
            << u"402 Insufficient Credits"_s << u"Insufficient credits — falling back to regex cleanup"_s << 1;
        QTest::newRow("500") << answer(500, "Internal Server Error") << false << u"nil_response"_s
                             << u"Backend returned nil"_s << u"ms — falling back to regex"_s << 0;
        QTest::newRow("malformed answer") << answer(200, R"({"cleaned":"x"})") << false << u"nil_response"_s
                                          << u"Backend returned nil"_s << u"ms — falling back to regex"_s << 0;
        QTest::newRow("time-out") << answer(200, R"({"text":"late"})", 2s) << false << u"timeout"_s
                                  << u"The request timed out."_s
                                  << u"ms — falling back to regex: The request timed out."_s << 0;
        QTest::newRow("nothing listening") << FakeHttpServer::Response() << true << u"connection_error"_s
                                           << u"Connection refused"_s
                                           << u"ms — falling back to regex: Connection refused"_s << 0;
    }

    void cleanupFailuresFallBackAndAreRecorded()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(bool, refused);
        QFETCH(QString, errorType);
        QFETCH(QString, errorMessage);
        QFETCH(QString, logLine);
        QFETCH(int, insufficientCalls);
        if (refused)
            qputenv("BACKEND_URL_PRODUCTION", FakeHttpServer::refusingUrl().toString().toUtf8());
        else
            m_backend->answerNext(u"/cleanup"_s, response);
        BackendAPITimeouts timeouts;
        timeouts.cleanup = response.delay > 0ms ? 300ms : 5s;
        BackendAPIService api(timeouts);
        BackendCleanupService service(&api);
        service.setAccessToken(kToken);
        int balanceCalls = 0;
        int insufficient = 0;
        service.setOnBalanceUpdated([&](qint64) { ++balanceCalls; });
        service.setOnInsufficientCredits([&] { ++insufficient; });
        const QByteArray picture(150000, 'j');
        LogCapture logs;

        QCOMPARE(QCoro::waitFor(service.clean(kInput, picture, std::nullopt)), regexCleanup(kInput));
        QCOMPARE(insufficient, insufficientCalls);
        QCOMPARE(balanceCalls, 0);
        const QStringList lines = logs.texts(u"BackendCleanup"_s);
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.endsWith(logLine); }),
                 qPrintable(lines.join(u" | "_s)));

        QTRY_COMPARE_WITH_TIMEOUT(m_hosted->rows(u"cleanup_failures"_s).size(), 1, 30000);
        const QJsonObject row = m_hosted->rows(u"cleanup_failures"_s).first();
        QCOMPARE(row.value(u"error_type"_s).toString(), errorType);
        QCOMPARE(row.value(u"error_message"_s).toString(), errorMessage);
        QCOMPARE(row.value(u"screenshot_kb"_s).toInteger(), 146);
        QVERIFY(row.value(u"elapsed_ms"_s).toInteger() >= 0);
        QVERIFY(!row.contains(u"stt_provider"_s) || row.value(u"stt_provider"_s).isNull());
        const auto posted = m_hostedServer->requests(u"POST"_s, u"/rest/v1/cleanup_failures"_s);
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().header(u"authorization"_s), u"Bearer user-token"_s);
        QCOMPARE(posted.first().header(u"apikey"_s), m_hosted->publicKey());
        const QJsonObject sent = QJsonDocument::fromJson(posted.first().body).object();
        QCOMPARE(sent.keys(), (QStringList{u"elapsed_ms"_s, u"error_message"_s, u"error_type"_s, u"screenshot_kb"_s}));
    }

    void failureRowCarriesTheSpeechToTextFieldsWhenSet()
    {
        m_backend->answerNext(u"/cleanup"_s, answer(503, "busy"));
        BackendAPIService api;
        BackendCleanupService service(&api);
        service.setAccessToken(kToken);
        service.setSttProvider(u"groq"_s);
        service.setSttMs(412);
        QCOMPARE(QCoro::waitFor(service.clean(kInput, QByteArray(1023, 'j'), std::nullopt)), regexCleanup(kInput));
        QTRY_COMPARE_WITH_TIMEOUT(m_hosted->rows(u"cleanup_failures"_s).size(), 1, 30000);
        const QJsonObject row = m_hosted->rows(u"cleanup_failures"_s).first();
        QCOMPARE(row.value(u"stt_provider"_s).toString(), u"groq"_s);
        QCOMPARE(row.value(u"stt_ms"_s).toInteger(), 412);
        QCOMPARE(row.value(u"screenshot_kb"_s).toInteger(), 0);
        const QJsonObject body = QJsonDocument::fromJson(m_backend->requests(u"/cleanup"_s).value(0).body).object();
        QCOMPARE(body.value(u"stt_provider"_s).toString(), u"groq"_s);
        QCOMPARE(body.value(u"stt_ms"_s).toInteger(), 412);
        QCOMPARE(body.value(u"screenshot_base64"_s).toString().toLatin1(), QByteArray(1023, 'j').toBase64());
    }

    void failureRowDoesNotDelayTheText()
    {
        m_backend->answerNext(u"/cleanup"_s, answer(500, "boom"));
        // The row's answer takes a minute (the server's end cuts it short), far past the text's ceiling below.
        m_hosted->answerNext(u"/rest/v1/cleanup_failures"_s, answer(201, QByteArray(), 60s));
        BackendAPIService api;
        BackendCleanupService service(&api, 120s);
        service.setAccessToken(kToken);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoro::waitFor(service.clean(kInput, std::nullopt, std::nullopt)), regexCleanup(kInput));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // The row went out all the same; its slow answer is nobody's concern.
        QTRY_COMPARE_WITH_TIMEOUT(m_hostedServer->requests(u"POST"_s, u"/rest/v1/cleanup_failures"_s).size(), 1, 30000);
    }

    void cleanupWithoutTokenOrConfigurationSendsNoRow_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("unsetKey");
        QTest::newRow("no token: no request at all") << QString() << QByteArray();
        QTest::newRow("no hosted URL") << kToken << QByteArray("SUPABASE_URL");
        QTest::newRow("no public key") << kToken << QByteArray("SUPABASE_ANON_KEY");
    }

    void cleanupWithoutTokenOrConfigurationSendsNoRow()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, unsetKey);
        if (!unsetKey.isEmpty())
            qunsetenv(unsetKey.constData());
        m_backend->answerNext(u"/cleanup"_s, answer(500, "boom"));
        BackendAPIService api;
        BackendCleanupService service(&api);
        service.setAccessToken(token);
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service.clean(kInput, std::nullopt, std::nullopt)), regexCleanup(kInput));
        QCOMPARE(m_backend->requests(u"/cleanup"_s).size(), token.isEmpty() ? 0 : 1);
        if (token.isEmpty())
            QVERIFY(logs.texts(u"BackendCleanup"_s).contains(u"No access token — falling back to regex cleanup"_s));
        sentNoFailureRowBefore(service);
    }

    void errorKinds_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("kind");
        QTest::newRow("timed out") << u"The request timed out."_s << u"timeout"_s;
        QTest::newRow("timeout") << u"Socket operation timeout"_s << u"timeout"_s;
        QTest::newRow("could not connect") << u"Could not connect to the server."_s << u"connection_error"_s;
        QTest::newRow("connection and network") << u"The network connection was lost."_s << u"connection_error"_s;
        QTest::newRow("cancelled") << u"Cancelled"_s << u"cancelled"_s;
        QTest::newRow("canceled with one l") << u"canceled"_s << u"unknown"_s;
        QTest::newRow("network") << u"Network unreachable"_s << u"network_error"_s;
        QTest::newRow("anything else") << u"Host not found"_s << u"unknown"_s;
    }

    void errorKinds()
    {
        QFETCH(QString, description);
        QFETCH(QString, kind);
        QCOMPARE(BackendCleanupService::classifyCleanupError(NetworkFailure{u"x"_s, -1, description}), kind);
    }
};

QTEST_GUILESS_MAIN(BackendProvidersTest)
#include "BackendProviders.moc"
