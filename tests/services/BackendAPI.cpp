#include "services/BackendAPIService.h"

#include "FakeBackendPeers.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

enum class Peer { Fake, Refusing };

FakeHttpServer::Response answer(int status, QByteArray body, std::chrono::milliseconds delay = 0ms)
{
    return FakeHttpServer::Response{status, std::move(body), u"application/json"_s, {}, delay};
}

const QByteArray kLongBody = QByteArray(5000, 'e');
const QString kLongBodyLogged = QString(1000, u'e');
const QByteArray kNotUtf8 = QByteArray("\xff\xfe\x80 broken", 10);

} // namespace

class BackendAPITest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_peer;
    std::optional<LogCapture> m_log;
    // Short transfer time-outs, so that a slow peer is given up on in a fraction of a second. Only the rows
    // about a slow peer use them: any other row would race them on a busy machine.
    const BackendAPITimeouts kShort{300ms, 300ms, 300ms};
    BackendAPITimeouts timeoutsFor(const FakeHttpServer::Response &response) const
    {
        return response.delay > 0ms ? kShort : BackendAPITimeouts{};
    }

    void pointAt(Peer peer)
    {
        const QUrl base = peer == Peer::Fake ? m_peer->baseUrl() : FakeHttpServer::refusingUrl();
        qputenv("BACKEND_URL_PRODUCTION", base.toString().toUtf8());
    }

    QStringList errorLines() const
    {
        QStringList result;
        for (const LogCapture::Line &line : m_log->lines()) {
            if (line.category.endsWith(u"BackendAPI"_s) && line.level == QtCriticalMsg)
                result.append(line.text);
        }
        return result;
    }

    QJsonObject onlyBody(const QString &path) const
    {
        const auto requests = m_peer->requests(u"POST"_s, path);
        return requests.size() == 1 ? QJsonDocument::fromJson(requests.first().body).object() : QJsonObject();
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_peer.emplace();
        m_log.emplace();
        pointAt(Peer::Fake);
    }
    void cleanup()
    {
        m_log.reset();
        m_peer.reset();
        qunsetenv("BACKEND_URL_PRODUCTION");
    }

    void checkoutAgainstTheBackend()
    {
        FakeProductBackend backend(*m_peer);
        BackendAPIService api;
        const auto url = QCoro::waitFor(api.createCheckout(20000, u"token-1"_s));
        QCOMPARE(url, QUrl(u"https://checkout.stripe.com/c/pay/cs_test_20000"_s));
        QVERIFY(m_log->contains(u"Checkout session created: $200.00"_s));

        const auto request = m_peer->requests().first();
        QCOMPARE(request.method, u"POST"_s);
        QCOMPARE(request.header(u"authorization"_s), u"Bearer token-1"_s);
        QCOMPARE(request.header(u"content-type"_s), u"application/json"_s);
        QCOMPARE(request.body, QByteArray(R"({"amount_cents":20000})"));
    }

    void createCheckout_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<int>("amountCents");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedLog");

        const QByteArray ok = R"({"checkout_url":"https://pay.example/s/1"})";
        QTest::newRow("one cent logs 0.01") << Peer::Fake << answer(200, ok) << 1 << u"https://pay.example/s/1"_s
                                            << u"Checkout session created: $0.01"_s;
        QTest::newRow("500 cents log 5.00") << Peer::Fake << answer(200, ok) << 500 << u"https://pay.example/s/1"_s
                                            << u"Checkout session created: $5.00"_s;
        QTest::newRow("500 with a long body: capped")
            << Peer::Fake << answer(500, kLongBody) << 500 << QString()
            << u"Backend checkout returned error: "_s + kLongBodyLogged;
        QTest::newRow("400 with a body that is not UTF-8")
            << Peer::Fake << answer(400, kNotUtf8) << 500 << QString() << u"Backend checkout returned error: no body"_s;
        QTest::newRow("malformed JSON") << Peer::Fake << answer(200, "{\"checkout_url\":") << 500 << QString()
                                        << u"Failed to parse checkout URL from response"_s;
        QTest::newRow("url is not a string") << Peer::Fake << answer(200, R"({"checkout_url":42})") << 500
                                             << QString() << u"Failed to parse checkout URL from response"_s;
        QTest::newRow("slower than the time-out")
            << Peer::Fake << answer(200, ok, 3s) << 500 << QString()
            << u"Backend checkout failed: The request timed out."_s;
        QTest::newRow("connection refused") << Peer::Refusing << answer(200, ok) << 500 << QString()
                                            << u"Backend checkout failed: Connection refused"_s;
    }
    void createCheckout()
    {
        QFETCH(Peer, peer);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(int, amountCents);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedLog);
        m_peer->route(u"POST"_s, u"/checkout"_s, response);
        pointAt(peer);

        BackendAPIService api(timeoutsFor(response));
        const auto url = QCoro::waitFor(api.createCheckout(amountCents, u"token-1"_s));
        QCOMPARE(url.value_or(QUrl()).toString(), expectedUrl);
        QVERIFY2(m_log->contains(expectedLog), qPrintable(m_log->texts(u"BackendAPI"_s).join(u" | ")));
    }

    void fetchBalance_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<bool>("hasBalance");
        QTest::addColumn<qint64>("units");
        QTest::addColumn<double>("dollars");
        QTest::addColumn<QString>("expectedError");

        QTest::newRow("whole dollars") << Peer::Fake << answer(200, R"({"balance_units":120000,"balance_dollars":12})")
                                       << true << qint64(120000) << 12.0 << QString();
        QTest::newRow("fractional dollars")
            << Peer::Fake << answer(200, R"({"balance_units":5,"balance_dollars":0.0005})") << true << qint64(5)
            << 0.0005 << QString();
        QTest::newRow("no dollars: silently none")
            << Peer::Fake << answer(200, R"({"balance_units":120000})") << false << qint64(0) << 0.0 << QString();
        QTest::newRow("fractional units: silently none")
            << Peer::Fake << answer(200, R"({"balance_units":12.5,"balance_dollars":1})") << false << qint64(0)
            << 0.0 << QString();
        QTest::newRow("500: silently none") << Peer::Fake << answer(500, kLongBody) << false << qint64(0) << 0.0
                                            << QString();
        QTest::newRow("malformed JSON: silently none") << Peer::Fake << answer(200, "[1,") << false << qint64(0)
                                                       << 0.0 << QString();
        QTest::newRow("slower than the time-out")
            << Peer::Fake << answer(200, R"({"balance_units":1,"balance_dollars":1})", 3s) << false << qint64(0)
            << 0.0 << u"Backend balance failed: The request timed out."_s;
        QTest::newRow("connection refused") << Peer::Refusing << answer(200, {}) << false << qint64(0) << 0.0
                                            << u"Backend balance failed: Connection refused"_s;
    }
    void fetchBalance()
    {
        QFETCH(Peer, peer);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(bool, hasBalance);
        QFETCH(qint64, units);
        QFETCH(double, dollars);
        QFETCH(QString, expectedError);
        m_peer->route(u"GET"_s, u"/balance"_s, response);
        pointAt(peer);

        BackendAPIService api(timeoutsFor(response));
        const auto balance = QCoro::waitFor(api.fetchBalance(u"token-1"_s));
        QCOMPARE(balance.has_value(), hasBalance);
        if (balance) {
            QCOMPARE(balance->units, units);
            QCOMPARE(balance->dollars, dollars);
        }
        QCOMPARE(errorLines(), expectedError.isEmpty() ? QStringList() : QStringList{expectedError});
        if (peer == Peer::Fake) {
            const auto request = m_peer->requests().first();
            QCOMPARE(request.method, u"GET"_s);
            QCOMPARE(request.header(u"authorization"_s), u"Bearer token-1"_s);
            QVERIFY(request.header(u"content-type"_s).isEmpty());
            QVERIFY(request.body.isEmpty());
        }
    }

    void requestCleanup_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("expectedText"); // empty: no response
        QTest::addColumn<QString>("expectedError"); // "" none, "credits", or a network error kind
        QTest::addColumn<QStringList>("expectedLog");

        QTest::newRow("full answer with timing")
            << Peer::Fake
            << answer(200, R"({"text":"Hello.","cost_units":12,"balance_units":900,"latency_seconds":-5,)"
                           R"("screenshot_size_bytes":2048,"timing":{"credit_check_ms":8,"anthropic_api_ms":390,)"
                           R"("pricing_ms":1,"deduct_ms":12,"total_ms":420}})")
            << u"Hello."_s << QString() << QStringList{u"[BACKEND] Cleanup: "_s, u"anthropic=390ms, credits=8ms, deduct=12ms) screenshot=2KB, cost=12 units"_s};
        QTest::newRow("only text") << Peer::Fake << answer(200, R"({"text":" keep spaces "})") << u" keep spaces "_s
                                   << QString() << QStringList{u", cost=0 units, balance=0 units"_s};
        QTest::newRow("402 insufficient credits")
            << Peer::Fake << answer(402, R"({"error":"Insufficient credits"})") << QString() << u"credits"_s
            << QStringList{u"Insufficient credits (402)"_s, u"Backend cleanup failed after "_s};
        QTest::newRow("500 plain text") << Peer::Fake << answer(500, "upstream exploded") << QString() << QString()
                                        << QStringList{u"Backend cleanup returned 500: upstream exploded"_s};
        QTest::newRow("503 long body: capped") << Peer::Fake << answer(503, kLongBody) << QString() << QString()
                                               << QStringList{u"Backend cleanup returned 503: "_s + kLongBodyLogged};
        QTest::newRow("400 not UTF-8") << Peer::Fake << answer(400, kNotUtf8) << QString() << QString()
                                       << QStringList{u"Backend cleanup returned 400: no body"_s};
        QTest::newRow("malformed JSON") << Peer::Fake << answer(200, "{\"text\"") << QString() << QString()
                                        << QStringList{u"Failed to parse backend cleanup response"_s};
        QTest::newRow("text is a number") << Peer::Fake << answer(200, R"({"text":5})") << QString() << QString()
                                          << QStringList{u"Failed to parse backend cleanup response"_s};
        QTest::newRow("slower than the time-out")
            << Peer::Fake << answer(200, R"({"text":"late"})", 3s) << QString() << u"timeout"_s
            << QStringList{u"Backend cleanup failed after "_s, u": The request timed out."_s};
        QTest::newRow("connection refused") << Peer::Refusing << answer(200, {}) << QString()
                                            << u"network_error_-1004"_s
                                            << QStringList{u"Backend cleanup failed after "_s, u"Connection refused"_s};
    }
    void requestCleanup()
    {
        QFETCH(Peer, peer);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, expectedText);
        QFETCH(QString, expectedError);
        QFETCH(QStringList, expectedLog);
        m_peer->route(u"POST"_s, u"/cleanup"_s, response);
        pointAt(peer);

        BackendAPIService api(timeoutsFor(response));
        const CleanupOutcome outcome = QCoro::waitFor(api.requestCleanup(
            u"hello"_s, std::nullopt, std::nullopt, std::nullopt, u"standard"_s, std::nullopt, u"t"_s, std::nullopt,
            std::nullopt));
        QCOMPARE(outcome.response.has_value(), !expectedText.isEmpty());
        if (outcome.response)
            QCOMPARE(outcome.response->text, expectedText);
        if (expectedError.isEmpty())
            QVERIFY(!outcome.error);
        else if (expectedError == u"credits")
            QVERIFY(outcome.insufficientCredits());
        else
            QCOMPARE(outcome.requestFailure() ? outcome.requestFailure()->kind : QString(), expectedError);
        const QString logged = m_log->texts(u"BackendAPI"_s).join(u'\n');
        for (const QString &part : expectedLog)
            QVERIFY2(logged.contains(part), qPrintable(logged));
    }

    void cleanupResponseDefaultsAndTiming()
    {
        m_peer->route(u"POST"_s, u"/cleanup"_s,
                      answer(200, R"({"text":"","screenshot_size_bytes":1023,"timing":{"total_ms":7}})"));
        BackendAPIService api;
        const auto outcome = QCoro::waitFor(api.requestCleanup(u"x"_s, {}, {}, {}, u"light"_s, {}, u"t"_s, {}, {}));
        QVERIFY(outcome.response);
        QCOMPARE(outcome.response->text, QString());
        QCOMPARE(outcome.response->screenshotSizeKB, 0);
        QVERIFY(outcome.response->timing);
        QCOMPARE(outcome.response->timing->totalMs, 7);
        QCOMPARE(outcome.response->timing->anthropicApiMs, 0);
        // No latency in the answer: the measured time stands in, so the overhead is 0.
        QVERIFY(outcome.response->latencySeconds > 0.0);
        QVERIFY(m_log->texts(u"BackendAPI"_s).join(u'\n').contains(u"(network=0ms, anthropic=0ms"_s));
    }

    void cleanupBodyLeavesAbsentKeysOut()
    {
        FakeProductBackend backend(*m_peer);
        BackendAPIService api;
        QVERIFY(QCoro::waitFor(api.requestCleanup(u"um hi"_s, {}, {}, {}, u"light"_s, {}, u"t"_s, {}, {})).response);
        QCOMPARE(onlyBody(u"/cleanup"_s),
                 (QJsonObject{{u"text"_s, u"um hi"_s}, {u"cleanup_level"_s, u"light"_s}}));

        m_peer->clearRequests();
        QVERIFY(QCoro::waitFor(api.requestCleanup(u"um hi"_s, u"AAEC"_s, u"around"_s, u"chat"_s, u"polished"_s,
                                                  u"haiku"_s, u"t"_s, u"groq"_s, qint64(0)))
                    .response);
        QCOMPARE(onlyBody(u"/cleanup"_s),
                 (QJsonObject{{u"text"_s, u"um hi"_s}, {u"cleanup_level"_s, u"polished"_s},
                              {u"screenshot_base64"_s, u"AAEC"_s}, {u"screen_text"_s, u"around"_s},
                              {u"app_context"_s, u"chat"_s}, {u"cleanup_model"_s, u"haiku"_s},
                              {u"stt_provider"_s, u"groq"_s}, {u"stt_ms"_s, 0}}));
    }

    void backendRefusesAnExhaustedBalanceWith402()
    {
        FakeProductBackend backend(*m_peer);
        backend.setBalanceUnits(3);
        BackendAPIService api;
        const auto outcome = QCoro::waitFor(api.requestCleanup(u"x"_s, {}, {}, {}, u"light"_s, {}, u"t"_s, {}, {}));
        QVERIFY(outcome.insufficientCredits());
        const auto balance = QCoro::waitFor(api.fetchBalance(u"t"_s));
        QVERIFY(balance);
        QCOMPARE(balance->units, 3);
        QCOMPARE(balance->dollars, 0.0003);
    }

    void baseUrlIsJoinedAsText()
    {
        FakeProductBackend backend(*m_peer);
        qputenv("BACKEND_URL_PRODUCTION", (m_peer->baseUrlString() + u"/"_s).toUtf8());
        BackendAPIService api;
        // A base URL ending in "/" still reaches the endpoint (Qt merges the doubled slash on the wire).
        QVERIFY(QCoro::waitFor(api.fetchBalance(u"t"_s)));
        QCOMPARE(m_peer->requestCount(), 1);

        qputenv("BACKEND_URL_PRODUCTION", "not a url at all");
        m_peer->clearRequests();
        QVERIFY(!QCoro::waitFor(api.fetchBalance(u"t"_s)));
        QVERIFY(!QCoro::waitFor(api.createCheckout(500, u"t"_s)));
        QVERIFY(!QCoro::waitFor(api.requestCleanup(u"x"_s, {}, {}, {}, u"light"_s, {}, u"t"_s, {}, {})).response);
        QCOMPARE(m_peer->requestCount(), 0);
        QCOMPARE(errorLines(), QStringList(3, u"Invalid backend URL"_s));
    }
};

QTEST_GUILESS_MAIN(BackendAPITest)
#include "BackendAPI.moc"
