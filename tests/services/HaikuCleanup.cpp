#include "services/HaikuCleanupService.h"

#include "FakeHttpServer.h"
#include "FakeProviderPeers.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpServer::Response)

class HaikuCleanupTest : public QObject
{
    Q_OBJECT

private:
    // Answers that must arrive are given time to spare; only the time-out cases wait briefly.
    static constexpr double kShortTimeoutSeconds = 0.3;
    double m_timeoutSeconds = 5.0;
    const QString kInput = u"um so the the meeting is at at noon"_s;

    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_peer;

    std::unique_ptr<HaikuCleanupService> makeService(const QString &apiKey = u"sk-ant-test"_s)
    {
        auto service = std::make_unique<HaikuCleanupService>(QUrl(m_peer->baseUrlString() + kAnthropicMessagesPath),
                                                             u"claude-haiku-4-5-20251001"_s, m_timeoutSeconds,
                                                             HaikuCleanupService::defaultSystemPrompt());
        service->setApiKey(apiKey);
        return service;
    }

    QJsonObject onlyRequestBody() const
    {
        const auto requests = m_peer->requests(u"POST"_s, kAnthropicMessagesPath);
        if (requests.size() != 1)
            return {};
        return QJsonDocument::fromJson(requests.first().body).object();
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_peer.emplace();
        m_timeoutSeconds = 5.0;
    }

    void systemPromptIsTheLongerOne()
    {
        // The whole text, character for character: every word of it steers the model.
        QCOMPARE(HaikuCleanupService::defaultSystemPrompt(),
                 QString::fromUtf8(sourceTreeFile(u"tests/services/data/cleanup-prompt-llm-messages.txt"_s)));
    }

    void requestCarriesKeyVersionModelAndTextBlockOnly()
    {
        m_peer->route(u"POST"_s, kAnthropicMessagesPath, anthropicMessage(u"Cleaned."_s));
        const auto service = makeService();
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), u"Cleaned."_s);

        const auto request = m_peer->requests().first();
        QCOMPARE(request.header(u"x-api-key"_s), u"sk-ant-test"_s);
        QCOMPARE(request.header(u"anthropic-version"_s), u"2023-06-01"_s);
        QCOMPARE(request.header(u"content-type"_s), u"application/json"_s);
        const QJsonObject body = onlyRequestBody();
        QCOMPARE(body.value(u"model"_s).toString(), u"claude-haiku-4-5-20251001"_s);
        QCOMPARE(body.value(u"max_tokens"_s).toInt(), 1024);
        QCOMPARE(body.value(u"system"_s).toString(), HaikuCleanupService::defaultSystemPrompt());
        const QJsonArray messages = body.value(u"messages"_s).toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first()[u"role"_s].toString(), u"user"_s);
        const QJsonArray content = messages.first()[u"content"_s].toArray();
        QCOMPARE(content.size(), 1);
        QCOMPARE(content.first()[u"type"_s].toString(), u"text"_s);
        QCOMPARE(content.first()[u"text"_s].toString(), u"Clean up this dictated text:\n\n"_s + kInput);
    }

    void pictureBlockComesFirstAndContextPrecedesDictionary()
    {
        m_peer->route(u"POST"_s, kAnthropicMessagesPath, anthropicMessage(u"Cleaned."_s));
        const auto service = makeService();
        service->setCustomDictionary({u"Groq"_s, u"Quorvel"_s});
        const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(3000, '\x7F');
        AppContext context;
        context.appName = u"Slack"_s;
        context.category = AppContext::Category::chat;
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, jpeg, context)), u"Cleaned."_s);

        const QJsonArray content = onlyRequestBody()[u"messages"_s][0][u"content"_s].toArray();
        QCOMPARE(content.size(), 2);
        QCOMPARE(content.at(0)[u"type"_s].toString(), u"image"_s);
        const QJsonObject source = content.at(0)[u"source"_s].toObject();
        QCOMPARE(source.value(u"type"_s).toString(), u"base64"_s);
        QCOMPARE(source.value(u"media_type"_s).toString(), u"image/jpeg"_s);
        QCOMPARE(source.value(u"data"_s).toString().toLatin1(), jpeg.toBase64());
        QCOMPARE(content.at(1)[u"text"_s].toString(),
                 u"Clean up this dictated text:\n\n"_s + kInput + u"\n\n--- App Context ---\n"_s
                     + AppContext::promptInstructions(AppContext::Category::chat, u"Slack"_s)
                     + u"\n\nCustom dictionary (always use these exact spellings): Groq, Quorvel"_s);
        QVERIFY(logs.contains(u"[TIMING] Haiku cleanup with screenshot (3004 bytes)"_s));
        QVERIFY(logs.contains(u"[CONTEXT] App: Slack (chat)"_s));
    }

    void answerIsTrimmedAndTimed_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("tokenLine");
        QTest::newRow("blank lines around the text") << anthropicMessage(u"\n\nThe meeting is at noon.\n "_s)
                                                     << u"The meeting is at noon."_s << true;
        QTest::newRow("only spaces comes back empty") << anthropicMessage(u"   "_s) << QString() << true;
        QTest::newRow("no usage, no token line") << anthropicMessage(u"Done."_s, u"end_turn"_s, false) << u"Done."_s
                                                 << false;
    }

    void answerIsTrimmedAndTimed()
    {
        QFETCH(FakeHttpServer::Response, answer);
        QFETCH(QString, expected);
        QFETCH(bool, tokenLine);
        m_peer->route(u"POST"_s, kAnthropicMessagesPath, answer);
        const auto service = makeService();
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), expected);
        QCOMPARE(logs.contains(u"[TIMING] Haiku tokens: 412 in / 17 out"_s), tokenLine);
        const QStringList timing = logs.texts(u"HaikuCleanup"_s).filter(u"[TIMING] Haiku cleanup: "_s);
        QCOMPARE(timing.size(), 1);
        QVERIFY2(timing.first().endsWith(u"s — 35 → %1 chars"_s.arg(expected.size())), qPrintable(timing.first()));
    }

    void everyFailureReturnsTheInput_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("answer");
        QTest::addColumn<QString>("errorLine");

        QTest::newRow("529 overloaded")
            << anthropicError(529, u"overloaded_error"_s, u"Overloaded"_s)
            << u"Haiku returned status 529: {\"error\":{\"message\":\"Overloaded\",\"type\":\"overloaded_error\"},"
               "\"request_id\":\"req_011CSHoEeqs5C35K2UUqR7Fy\",\"type\":\"error\"}"_s;
        QTest::newRow("401 wrong key")
            << anthropicError(401, u"authentication_error"_s, u"invalid x-api-key"_s) << u"Haiku returned status 401: "_s;
        QTest::newRow("500 body not UTF-8") << rawResponse(500, QByteArray("\xC3\x28\xFF", 3), u"text/plain"_s)
                                            << u"Haiku returned status 500: no body"_s;
        QTest::newRow("200 not JSON") << rawResponse(200, "<html>gateway</html>") << u"Failed to parse Haiku response"_s;
        QTest::newRow("200 JSON array") << rawResponse(200, "[]") << u"Failed to parse Haiku response"_s;
        QTest::newRow("200 empty content") << rawResponse(200, R"({"content":[],"stop_reason":"end_turn"})")
                                           << u"Failed to parse Haiku response"_s;
        QTest::newRow("200 first block without text")
            << rawResponse(200, R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"x"}]})")
            << u"Failed to parse Haiku response"_s;
        QTest::newRow("200 text not a string") << rawResponse(200, R"({"content":[{"type":"text","text":42}]})")
                                               << u"Failed to parse Haiku response"_s;
        QTest::newRow("cut off at the token limit")
            << anthropicMessage(u"The meeting is at"_s, u"max_tokens"_s) << u"Haiku answer cut off at the token limit"_s;
        auto slow = anthropicMessage(u"Too late."_s);
        slow.delay = 2s;
        QTest::newRow("time-out") << slow << u"Haiku request failed after "_s;
    }

    void everyFailureReturnsTheInput()
    {
        QFETCH(FakeHttpServer::Response, answer);
        QFETCH(QString, errorLine);
        m_peer->route(u"POST"_s, kAnthropicMessagesPath, answer);
        if (answer.delay > 0ms)
            m_timeoutSeconds = kShortTimeoutSeconds;
        const auto service = makeService();
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), kInput);
        const auto errors = logs.lines();
        const bool found = std::any_of(errors.begin(), errors.end(), [&](const LogCapture::Line &line) {
            return line.level == QtCriticalMsg && line.category.endsWith(u"HaikuCleanup"_s)
                && line.text.startsWith(errorLine);
        });
        QVERIFY2(found, qPrintable(logs.texts(u"HaikuCleanup"_s).join(u" | "_s)));
        QVERIFY(logs.texts(u"HaikuCleanup"_s).filter(u"[TIMING] Haiku cleanup: "_s).isEmpty());
    }

    void timeOutNamesTheElapsedTimeAndTheReason()
    {
        auto slow = anthropicMessage(u"Too late."_s);
        slow.delay = 2s;
        m_peer->route(u"POST"_s, kAnthropicMessagesPath, slow);
        m_timeoutSeconds = kShortTimeoutSeconds;
        const auto service = makeService();
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), kInput);
        const QStringList lines = logs.texts(u"HaikuCleanup"_s).filter(u"Haiku request failed after "_s);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QRegularExpression(u"^Haiku request failed after \\d+\\.\\d\\ds: The request timed out\\.$"_s)),
                 qPrintable(lines.first()));
    }

    void unreachableServiceReturnsTheInput()
    {
        HaikuCleanupService service(QUrl(FakeHttpServer::refusingUrl().toString() + kAnthropicMessagesPath),
                                    u"claude-haiku-4-5-20251001"_s, m_timeoutSeconds,
                                    HaikuCleanupService::defaultSystemPrompt());
        service.setApiKey(u"sk-ant-test"_s);
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service.clean(kInput, std::nullopt, std::nullopt)), kInput);
        QCOMPARE(logs.texts(u"HaikuCleanup"_s).filter(u"Haiku request failed after "_s).size(), 1);
    }

    void missingKeyOrEndpointSendsNothing_data()
    {
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<bool>("validEndpoint");
        QTest::addColumn<QString>("errorLine");
        QTest::newRow("empty key") << QString() << true << u"Anthropic API key not set"_s;
        QTest::newRow("endpoint without host") << u"sk-ant-test"_s << false << u"Failed to build Haiku request"_s;
    }

    void missingKeyOrEndpointSendsNothing()
    {
        QFETCH(QString, apiKey);
        QFETCH(bool, validEndpoint);
        QFETCH(QString, errorLine);
        m_peer->route(u"POST"_s, kAnthropicMessagesPath, anthropicMessage(u"Cleaned."_s));
        HaikuCleanupService service(validEndpoint ? QUrl(m_peer->baseUrlString() + kAnthropicMessagesPath)
                                                  : QUrl(u"/v1/messages"_s),
                                    u"claude-haiku-4-5-20251001"_s, m_timeoutSeconds,
                                    HaikuCleanupService::defaultSystemPrompt());
        service.setApiKey(apiKey);
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service.clean(kInput, QByteArray("jpeg"), std::nullopt)), kInput);
        QCOMPARE(m_peer->requestCount(), 0);
        QCOMPARE(logs.texts(u"HaikuCleanup"_s).filter(errorLine).size(), 1);
    }
};

QTEST_GUILESS_MAIN(HaikuCleanupTest)
#include "HaikuCleanup.moc"
