#include "services/BackendDictateService.h"

#include "FakeBackendPeers.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

enum class Peer { Fake, Refusing };
enum class Refresher { None, GivesToken, GivesNothing };

FakeHttpServer::Response answer(int status, QByteArray body, std::chrono::milliseconds delay = 0ms)
{
    return FakeHttpServer::Response{status, std::move(body), u"application/json"_s, {}, delay};
}

// Sent as it is (a compressed answer meets Qt's own limit on how much a small body may grow).
FakeHttpServer::Response pastTheAnswerLimit()
{
    FakeHttpServer::Response response = answer(200, "{\"raw_text\":\"" + QByteArray(17 * 1024 * 1024, 'a') + "\"}");
    response.contentType = u"application/octet-stream"_s;
    return response;
}

QCoro::Task<std::optional<QString>> readyToken(std::optional<QString> token)
{
    co_return token;
}

const QByteArray kNotUtf8 = QByteArray("\xc3\x28 invalid", 10);

} // namespace

class BackendDictateTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_peer;
    std::optional<LogCapture> m_log;
    int m_refresherCalls = 0;

    static BackendDictateTimeouts shortTimeouts()
    {
        BackendDictateTimeouts timeouts;
        timeouts.dictateFloor = 400ms;
        timeouts.dictateBase = 400ms;
        timeouts.reportUsage = 400ms;
        return timeouts;
    }

    // Only the rows about time-outs shorten them: any other row would race a shortened time-out on a busy
    // machine.
    static BackendDictateTimeouts timeoutsFor(bool aboutTimeOut)
    {
        return aboutTimeOut ? shortTimeouts() : BackendDictateTimeouts();
    }

    static QString speechWav()
    {
        return qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/speech-en-11s.wav"_s;
    }

    void pointAt(Peer peer)
    {
        const QUrl base = peer == Peer::Fake ? m_peer->baseUrl() : FakeHttpServer::refusingUrl();
        qputenv("BACKEND_URL_PRODUCTION", base.toString().toUtf8());
    }

    void install(BackendDictateService &service, Refresher refresher, const QString &token = u"fresh-token"_s)
    {
        if (refresher == Refresher::None)
            return;
        const std::optional<QString> given =
            refresher == Refresher::GivesToken ? std::optional<QString>(token) : std::nullopt;
        service.setTokenRefresher([this, given] {
            ++m_refresherCalls;
            return readyToken(given);
        });
    }

    DictateOutcome dictateSpeech(BackendDictateService &service, const QString &token = u"token-1"_s,
                                 std::optional<QString> model = u"haiku"_s)
    {
        return QCoro::waitFor(service.dictate(speechWav(), u"groq"_s, model, u"standard"_s, std::nullopt,
                                              std::nullopt, std::nullopt, token));
    }

    QString loggedText() const { return m_log->texts(u"BackendDictate"_s).join(u'\n'); }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_peer.emplace();
        m_log.emplace();
        m_refresherCalls = 0;
        pointAt(Peer::Fake);
    }
    void cleanup()
    {
        m_log.reset();
        m_peer.reset();
        qunsetenv("BACKEND_URL_PRODUCTION");
    }

    void dictateBodyByteForByte()
    {
        AppContext context;
        context.category = AppContext::Category::codeEditor;
        const QByteArray body = BackendDictateService::buildDictateBody(
            u"B0UNDARY"_s, QByteArray("RIFF\x00\x01", 6), u"audio.wav"_s, u"audio/wav"_s, u"groq"_s, std::nullopt,
            u"light"_s, QByteArray("\xff\xd8\xff", 3), u"naïve \"text\"\r\nline"_s, context);
        const QByteArray expected =
            QByteArray("--B0UNDARY\r\n"
                       "Content-Disposition: form-data; name=\"audio\"; filename=\"audio.wav\"\r\n"
                       "Content-Type: audio/wav\r\n\r\n")
            + QByteArray("RIFF\x00\x01", 6)
            + "\r\n"
              "--B0UNDARY\r\nContent-Disposition: form-data; name=\"stt_provider\"\r\n\r\ngroq\r\n"
              "--B0UNDARY\r\nContent-Disposition: form-data; name=\"cleanup_model\"\r\n\r\nnone\r\n"
              "--B0UNDARY\r\nContent-Disposition: form-data; name=\"cleanup_level\"\r\n\r\nlight\r\n"
              "--B0UNDARY\r\nContent-Disposition: form-data; name=\"screenshot_base64\"\r\n\r\n/9j/\r\n"
              "--B0UNDARY\r\nContent-Disposition: form-data; name=\"screen_text\"\r\n\r\nna\xc3\xafve \"text\"\r\nline\r\n"
              "--B0UNDARY\r\nContent-Disposition: form-data; name=\"app_context\"\r\n\r\ncodeEditor\r\n"
              "--B0UNDARY--\r\n";
        QCOMPARE(body, expected);
    }

    void dictateSendsFlacWithItsContextOnTheWire()
    {
        FakeProductBackend backend(*m_peer);
        BackendDictateService service;
        AppContext context;
        context.category = AppContext::Category::chat;
        const auto outcome = QCoro::waitFor(service.dictate(speechWav(), u"groq"_s, u"haiku"_s, u"polished"_s,
                                                            QByteArray("jpeg"), u"around the cursor"_s, context,
                                                            u"token-1"_s));
        QVERIFY(outcome.result);
        QVERIFY(!outcome.errorKind);
        QVERIFY(!outcome.refreshedAccessToken);

        const auto requests = backend.requests(u"/dictate"_s);
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.header(u"authorization"_s), u"Bearer token-1"_s);
        const QString contentType = request.header(u"content-type"_s);
        QVERIFY(contentType.startsWith(u"multipart/form-data; boundary="_s));
        const QString boundary = contentType.mid(QStringLiteral("multipart/form-data; boundary=").size());
        QCOMPARE(boundary.size(), 36);
        QCOMPARE(boundary, boundary.toUpper());

        QStringList names;
        for (const auto &part : request.parts)
            names.append(part.name);
        QCOMPARE(names, (QStringList{u"audio"_s, u"stt_provider"_s, u"cleanup_model"_s, u"cleanup_level"_s,
                                     u"screenshot_base64"_s, u"screen_text"_s, u"app_context"_s}));
        const auto *audio = request.part(u"audio"_s);
        QCOMPARE(audio->filename, u"audio.flac"_s);
        QCOMPARE(audio->contentType, u"audio/flac"_s);
        QVERIFY(audio->content.startsWith("fLaC"));
        QVERIFY(audio->content.size() < QFile(speechWav()).size());
        QCOMPARE(request.part(u"screenshot_base64"_s)->content, QByteArray("anBlZw=="));
        QCOMPARE(request.part(u"app_context"_s)->content, QByteArray("chat"));
        // The body on the wire is the one the builder makes for these inputs and this boundary.
        QCOMPARE(request.body, BackendDictateService::buildDictateBody(boundary, audio->content, u"audio.flac"_s,
                                                                        u"audio/flac"_s, u"groq"_s, u"haiku"_s,
                                                                        u"polished"_s, QByteArray("jpeg"),
                                                                        u"around the cursor"_s, context));
        QVERIFY(loggedText().contains(u"Dictate timeout: 20s for 19"_s)); // ~196 KB: the 20 s floor
    }

    void dictateWithoutContextSendsThreeTextParts()
    {
        FakeProductBackend backend(*m_peer);
        BackendDictateService service;
        const auto outcome = dictateSpeech(service, u"token-1"_s, std::nullopt);
        QVERIFY(outcome.result);
        const auto request = backend.requests(u"/dictate"_s).first();
        QCOMPARE(request.parts.size(), 4);
        QCOMPARE(request.part(u"cleanup_model"_s)->content, QByteArray("none"));
        // The fake cleans nothing for "none": no cleanup time, so no cleanup model in the result.
        QVERIFY(!outcome.result->cleanupModel);
        QVERIFY(!outcome.result->cleanedText);
    }

    void dictate_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("expectedKind"); // empty: success
        QTest::addColumn<QString>("expectedLog");

        QTest::newRow("full answer")
            << Peer::Fake
            << answer(200, R"({"raw_text":"  so um hello \n","cleaned_text":" Hello. ","stt_ms":310,"cleanup_ms":420,)"
                           R"("total_ms":800,"audio_duration_s":2.5,"cleanup_input_tokens":812,"cleanup_output_tokens":14})")
            << QString() << u"(stt=310ms, cleanup=420ms, tokens=812/14) — 15 chars raw"_s;
        QTest::newRow("only raw text") << Peer::Fake << answer(200, R"({"raw_text":""})") << QString()
                                       << u"(stt=0ms, cleanup=0ms, tokens=0/0) — 0 chars raw"_s;
        QTest::newRow("500 long body: first 200 characters")
            << Peer::Fake << answer(500, QByteArray(300, 'x') + "tail") << u"http_500"_s
            << u"Backend dictate returned 500: "_s + QString(200, u'x');
        QTest::newRow("413 not UTF-8") << Peer::Fake << answer(413, kNotUtf8) << u"http_413"_s
                                       << u"Backend dictate returned 413: no body"_s;
        QTest::newRow("malformed JSON") << Peer::Fake << answer(200, "{\"raw_text\": \"cut") << u"parse_error"_s
                                        << u"Failed to parse backend dictate response"_s;
        QTest::newRow("raw text missing") << Peer::Fake << answer(200, R"({"text":"hi"})") << u"parse_error"_s
                                          << u"Failed to parse backend dictate response"_s;
        QTest::newRow("slower than the time-out") << Peer::Fake << answer(200, R"({"raw_text":"late"})", 4s)
                                                  << u"timeout"_s
                                                  << u"Backend dictate failed (timeout): The request timed out."_s;
        QTest::newRow("answer that never ends") << Peer::Fake << FakeHttpServer::neverEndingAnswer() << u"timeout"_s
                                                << u"Backend dictate failed (timeout): The request timed out."_s;
        QTest::newRow("answer past 16 MB") << Peer::Fake << pastTheAnswerLimit()
                                           << u"network_error_-1011"_s << u"Backend dictate failed (network_error_-1011)"_s;
        QTest::newRow("connection refused") << Peer::Refusing << answer(200, {}) << u"network_error_-1004"_s
                                            << u"Backend dictate failed (network_error_-1004): Connection refused"_s;
    }
    void dictate()
    {
        QFETCH(Peer, peer);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, expectedKind);
        QFETCH(QString, expectedLog);
        m_peer->route(u"POST"_s, u"/dictate"_s, response);
        pointAt(peer);

        BackendDictateService service(timeoutsFor(expectedKind == u"timeout"_s));
        const DictateOutcome outcome = dictateSpeech(service);
        QCOMPARE(outcome.errorKind.value_or(QString()), expectedKind);
        QCOMPARE(outcome.result.has_value(), expectedKind.isEmpty());
        QVERIFY2(loggedText().contains(expectedLog), qPrintable(loggedText()));
    }

    void dictateResultDecoding()
    {
        m_peer->route(u"POST"_s, u"/dictate"_s,
                      answer(200, R"({"raw_text":" a b ","cleaned_text":7,"cleanup_ms":1,"stt_ms":2.5})"));
        BackendDictateService service;
        const auto outcome = dictateSpeech(service, u"t"_s, std::nullopt);
        QVERIFY(outcome.result);
        const DictateResult &result = *outcome.result;
        QCOMPARE(result.rawText, u"a b"_s);
        QVERIFY(!result.cleanedText);          // a number is no text
        QCOMPARE(result.sttMs, 0);             // a fraction is no integer
        QCOMPARE(result.cleanupModel, u"none"_s); // cleanup ran, none was named
        QCOMPARE(result.sttProvider, u"groq"_s);
        QVERIFY(result.totalMs >= 0);          // measured, "total_ms" missing
        QCOMPARE(result.audioDurationS, 0.0);
    }

    void dictate401_data()
    {
        QTest::addColumn<Refresher>("refresher");
        QTest::addColumn<bool>("freshTokenAccepted");
        QTest::addColumn<QString>("expectedKind");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<int>("expectedRefresherCalls");

        QTest::newRow("refreshed token accepted") << Refresher::GivesToken << true << QString() << 2 << 1;
        QTest::newRow("second 401 is the failure") << Refresher::GivesToken << false << u"http_401"_s << 2 << 1;
        QTest::newRow("refresher gives nothing") << Refresher::GivesNothing << true << u"http_401"_s << 1 << 1;
        QTest::newRow("no refresher") << Refresher::None << true << u"http_401"_s << 1 << 0;
    }
    void dictate401()
    {
        QFETCH(Refresher, refresher);
        QFETCH(bool, freshTokenAccepted);
        QFETCH(QString, expectedKind);
        QFETCH(int, expectedRequests);
        QFETCH(int, expectedRefresherCalls);
        FakeProductBackend backend(*m_peer);
        backend.acceptOnlyTokens(freshTokenAccepted ? QStringList{u"fresh-token"_s} : QStringList{u"other"_s});

        BackendDictateService service;
        install(service, refresher);
        const DictateOutcome outcome = dictateSpeech(service, u"expired-token"_s);
        QCOMPARE(outcome.errorKind.value_or(QString()), expectedKind);
        QCOMPARE(m_refresherCalls, expectedRefresherCalls);
        const auto requests = backend.requests(u"/dictate"_s);
        QCOMPARE(requests.size(), expectedRequests);
        QCOMPARE(requests.first().header(u"authorization"_s), u"Bearer expired-token"_s);
        if (expectedRequests == 2) {
            QCOMPARE(requests.last().header(u"authorization"_s), u"Bearer fresh-token"_s);
            QCOMPARE(requests.last().body, requests.first().body);
            QVERIFY(loggedText().contains(u"Dictate got 401 — retrying with refreshed token"_s));
            // Later calls of this dictation must use the token that replaced the expired one.
            QCOMPARE(outcome.refreshedAccessToken, u"fresh-token"_s);
        } else {
            QVERIFY(!outcome.refreshedAccessToken);
        }
        if (!expectedKind.isEmpty())
            QVERIFY(loggedText().contains(u"Backend dictate returned 401: {\"error\":\"Invalid or expired token\"}"_s));
    }

    void dictateGuards()
    {
        BackendDictateService service;
        QCOMPARE(dictateSpeech(service, QString()).errorKind, u"no_token"_s);
        QVERIFY(loggedText().contains(u"No access token — cannot dictate via backend"_s));

        const QString missing = m_env->path(u"nothing-here.wav"_s);
        const auto outcome = QCoro::waitFor(service.dictate(missing, u"groq"_s, u"haiku"_s, u"light"_s, {}, {}, {},
                                                            u"t"_s));
        QCOMPARE(outcome.errorKind, u"no_audio_file"_s);
        QVERIFY(loggedText().contains(u"Failed to read audio file at "_s + missing));

        qputenv("BACKEND_URL_PRODUCTION", "::not a url");
        QCOMPARE(dictateSpeech(service).errorKind, u"bad_url"_s);
        QVERIFY(loggedText().contains(u"Invalid backend dictate URL"_s));
        QCOMPARE(m_peer->requestCount(), 0);
    }

    void dictateTimeoutGrowsWithTheBody_data()
    {
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("100000 bytes: the floor") << qint64(100000) << qint64(20000);
        QTest::newRow("1500000 bytes") << qint64(1500000) << qint64(20000);
        QTest::newRow("3000000 bytes") << qint64(3000000) << qint64(30000);
        QTest::newRow("4500000 bytes") << qint64(4500000) << qint64(40000);
    }
    void dictateTimeoutGrowsWithTheBody()
    {
        QFETCH(qint64, bodyBytes);
        QFETCH(qint64, expectedMs);
        QCOMPARE(BackendDictateTimeouts{}.dictateTimeout(bodyBytes).count(), expectedMs);
    }

    void reportUsage_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<qint64>("expectedBalance"); // -1: no record
        QTest::addColumn<qint64>("expectedCost");
        QTest::addColumn<QString>("expectedLog");

        QTest::newRow("full answer")
            << Peer::Fake
            << answer(200, R"({"cost_units":42,"stt_cost_units":30,"cleanup_cost_units":12,"balance_units":9000})")
            << qint64(9000) << qint64(42)
            << u"Usage reported: cost=42 units (stt=30 units, cleanup=12 units), balance=9000 units"_s;
        QTest::newRow("only the balance") << Peer::Fake << answer(200, R"({"balance_units":5})") << qint64(5)
                                          << qint64(0)
                                          << u"Usage reported: cost=0 units (stt=0 units, cleanup=0 units), balance=5 units"_s;
        QTest::newRow("no balance") << Peer::Fake << answer(200, R"({"cost_units":42})") << qint64(-1) << qint64(0)
                                    << u"Failed to report usage — HTTP 200"_s;
        QTest::newRow("fractional balance") << Peer::Fake << answer(200, R"({"balance_units":5.5})") << qint64(-1)
                                            << qint64(0) << u"Failed to report usage — HTTP 200"_s;
        QTest::newRow("500 long body") << Peer::Fake << answer(500, QByteArray(5000, 'x')) << qint64(-1) << qint64(0)
                                       << u"Failed to report usage — HTTP 500"_s;
        QTest::newRow("malformed JSON") << Peer::Fake << answer(200, "{\"balance_units\":") << qint64(-1) << qint64(0)
                                        << u"Failed to report usage — HTTP 200"_s;
        QTest::newRow("slower than the time-out")
            << Peer::Fake << answer(200, R"({"balance_units":5})", 4s) << qint64(-1) << qint64(0)
            << u"Failed to report usage: The request timed out."_s;
        QTest::newRow("answer that never ends") << Peer::Fake << FakeHttpServer::neverEndingAnswer() << qint64(-1) << qint64(0)
                                                << u"Failed to report usage: The request timed out."_s;
        QTest::newRow("connection refused") << Peer::Refusing << answer(200, {}) << qint64(-1) << qint64(0)
                                            << u"Failed to report usage: Connection refused"_s;
    }
    void reportUsage()
    {
        QFETCH(Peer, peer);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(qint64, expectedBalance);
        QFETCH(qint64, expectedCost);
        QFETCH(QString, expectedLog);
        m_peer->route(u"POST"_s, u"/report-usage"_s, response);
        pointAt(peer);

        BackendDictateService service(timeoutsFor(expectedLog.endsWith(u"timed out."_s)));
        QList<qint64> balances;
        service.setOnBalanceUpdated([&balances](qint64 units) { balances.append(units); });
        const auto record = QCoro::waitFor(service.reportUsage(u"groq"_s, u"haiku"_s, 2.5, 310, 420, qint64(812),
                                                               qint64(14), u"KEY-1"_s, u"token-1"_s)).usage;
        QCOMPARE(record.has_value(), expectedBalance >= 0);
        if (record) {
            QCOMPARE(record->balanceUnits, expectedBalance);
            QCOMPARE(record->costUnits, expectedCost);
            QCOMPARE(balances, QList<qint64>{expectedBalance});
        } else {
            QVERIFY(balances.isEmpty());
        }
        QVERIFY2(loggedText().contains(expectedLog), qPrintable(loggedText()));
    }

    void reportUsageBody()
    {
        FakeProductBackend backend(*m_peer);
        BackendDictateService service;
        QVERIFY(QCoro::waitFor(service.reportUsage(u"groq"_s, std::nullopt, 1.25, 300, 0, std::nullopt, std::nullopt,
                                                   std::nullopt, u"token-1"_s)).usage);
        auto request = backend.requests(u"/report-usage"_s).first();
        QCOMPARE(request.header(u"content-type"_s), u"application/json"_s);
        QCOMPARE(request.header(u"authorization"_s), u"Bearer token-1"_s);
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 (QJsonObject{{u"stt_provider"_s, u"groq"_s}, {u"cleanup_model"_s, QJsonValue::Null},
                              {u"audio_duration_s"_s, 1.25}, {u"stt_ms"_s, 300}, {u"cleanup_ms"_s, 0}}));
        QVERIFY(request.body.contains("\"cleanup_model\":null"));

        m_peer->clearRequests();
        QVERIFY(QCoro::waitFor(service.reportUsage(u"groq"_s, u"haiku"_s, 2.0, 1, 2, qint64(3), qint64(4),
                                                   u"KEY"_s, u"token-1"_s)).usage);
        request = backend.requests(u"/report-usage"_s).first();
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 (QJsonObject{{u"stt_provider"_s, u"groq"_s}, {u"cleanup_model"_s, u"haiku"_s},
                              {u"audio_duration_s"_s, 2.0}, {u"stt_ms"_s, 1}, {u"cleanup_ms"_s, 2},
                              {u"cleanup_input_tokens"_s, 3}, {u"cleanup_output_tokens"_s, 4},
                              {u"idempotency_key"_s, u"KEY"_s}}));
    }

    void reportUsage401_data()
    {
        QTest::addColumn<Refresher>("refresher");
        QTest::addColumn<bool>("freshTokenAccepted");
        QTest::addColumn<bool>("expectedRecord");
        QTest::addColumn<int>("expectedRequests");

        QTest::newRow("refreshed token accepted") << Refresher::GivesToken << true << true << 2;
        QTest::newRow("second 401 is the failure") << Refresher::GivesToken << false << false << 2;
        QTest::newRow("refresher gives nothing") << Refresher::GivesNothing << true << false << 1;
        QTest::newRow("no refresher") << Refresher::None << true << false << 1;
    }
    void reportUsage401()
    {
        QFETCH(Refresher, refresher);
        QFETCH(bool, freshTokenAccepted);
        QFETCH(bool, expectedRecord);
        QFETCH(int, expectedRequests);
        FakeProductBackend backend(*m_peer);
        backend.acceptOnlyTokens(freshTokenAccepted ? QStringList{u"fresh-token"_s} : QStringList{u"other"_s});

        BackendDictateService service;
        install(service, refresher);
        const auto record = QCoro::waitFor(service.reportUsage(u"groq"_s, u"haiku"_s, 2.5, 310, 420, {}, {}, {},
                                                               u"expired-token"_s));
        QCOMPARE(record.usage.has_value(), expectedRecord);
        const auto requests = backend.requests(u"/report-usage"_s);
        QCOMPARE(requests.size(), expectedRequests);
        if (expectedRequests == 2) {
            QCOMPARE(requests.last().header(u"authorization"_s), u"Bearer fresh-token"_s);
            QVERIFY(loggedText().contains(u"Report-usage got 401 — retrying with refreshed token"_s));
        }
        // Whatever the resend gave, its token has replaced the expired one for what follows.
        QCOMPARE(record.refreshedAccessToken, expectedRequests == 2 ? std::optional(u"fresh-token"_s) : std::nullopt);
        if (!record.usage)
            QVERIFY(loggedText().contains(u"Failed to report usage — HTTP 401"_s));
    }
};

QTEST_GUILESS_MAIN(BackendDictateTest)
#include "BackendDictate.moc"
