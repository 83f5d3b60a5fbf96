#include "services/OllamaCleanupService.h"

#include "platform/desktop/QProcessLauncher.h"

#include "FakeHttpServer.h"
#include "FakeProcessLauncher.h"
#include "FakeProviderPeers.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpServer::Response)

class OllamaCleanupTest : public QObject
{
    Q_OBJECT

private:
    // Answers that must arrive are given time to spare; only the time-out cases wait briefly.
    static constexpr double kShortTimeoutSeconds = 0.3;
    static constexpr auto kShortCheckTimeout = 300ms;
    double m_timeoutSeconds = 5.0;
    std::chrono::milliseconds m_checkTimeout = 5s;
    const QString kModel = u"qwen3.5:4b"_s;
    const QString kExecutable = u"/usr/local/bin/ollama"_s;
    const QString kInput = u"so uh new line the build is green"_s;

    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_peer;
    FakeProcessLauncher m_launcher;

    std::unique_ptr<OllamaCleanupService> makeService(const QUrl &baseUrl, ProcessLauncher *launcher)
    {
        return std::make_unique<OllamaCleanupService>(baseUrl, kModel, m_timeoutSeconds,
                                                      OllamaCleanupService::defaultSystemPrompt(), kExecutable,
                                                      launcher, m_checkTimeout);
    }
    std::unique_ptr<OllamaCleanupService> makeService() { return makeService(m_peer->baseUrl(), &m_launcher); }

    QJsonObject onlyChatBody() const
    {
        const auto requests = m_peer->requests(u"POST"_s, kOllamaChatPath);
        if (requests.size() != 1)
            return {};
        return QJsonDocument::fromJson(requests.first().body).object();
    }

    static bool loggedError(const LogCapture &logs, const QString &prefix)
    {
        const auto lines = logs.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const LogCapture::Line &line) {
            return line.level == QtCriticalMsg && line.category.endsWith(u"TextCleanup"_s) && line.text.startsWith(prefix);
        });
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_peer.emplace();
        m_launcher = FakeProcessLauncher();
        m_timeoutSeconds = 5.0;
        m_checkTimeout = 5s;
    }

    void systemPromptIsTheShorterOne()
    {
        // The whole text, character for character: every word of it steers the model.
        QCOMPARE(OllamaCleanupService::defaultSystemPrompt(),
                 QString::fromUtf8(sourceTreeFile(u"tests/services/data/cleanup-prompt-local-server.txt"_s)));
    }

    // --- availability ---

    void availabilityNeedsStatus200AndTheModel_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("answer");
        QTest::addColumn<bool>("available");
        QTest::newRow("exact name") << ollamaTags({u"llama3.2:latest"_s, u"qwen3.5:4b"_s}) << true;
        QTest::newRow("name with a tag suffix") << ollamaTags({u"qwen3.5:4b-instruct-q4_K_M"_s}) << true;
        QTest::newRow("no models") << ollamaTags({}) << false;
        QTest::newRow("only a shorter name") << ollamaTags({u"qwen3.5"_s, u"qwen3.5:4"_s}) << false;
        QTest::newRow("differs within the name") << ollamaTags({u"Qwen3.5:4b"_s, u"qwen3.6:4b"_s}) << false;
        QTest::newRow("entries without a string name are skipped")
            << rawResponse(200, R"({"models":[{"model":"qwen3.5:4b"},{"name":7},{"name":"qwen3.5:4b"}]})") << true;
        QTest::newRow("an entry that is no object: not a model list")
            << rawResponse(200, R"({"models":["qwen3.5:4b",{"name":"qwen3.5:4b"}]})") << false;
        QTest::newRow("models not an array") << rawResponse(200, R"({"models":{"name":"qwen3.5:4b"}})") << false;
        QTest::newRow("not JSON") << rawResponse(200, "Ollama is running", u"text/plain"_s) << false;
        QTest::newRow("model list under another status")
            << [] { auto r = ollamaTags({u"qwen3.5:4b"_s}); r.status = 201; return r; }() << false;
        QTest::newRow("server error") << ollamaError(500, u"runner crashed"_s) << false;
        QTest::newRow("time-out") << [] { auto r = ollamaTags({u"qwen3.5:4b"_s}); r.delay = 2s; return r; }() << false;
    }

    void availabilityNeedsStatus200AndTheModel()
    {
        QFETCH(FakeHttpServer::Response, answer);
        QFETCH(bool, available);
        m_peer->route(u"GET"_s, kOllamaTagsPath, answer);
        if (answer.delay > 0ms)
            m_checkTimeout = kShortCheckTimeout;
        const auto service = makeService();
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->checkOllamaAvailable()), available);
        QCOMPARE(m_peer->requests(u"GET"_s, kOllamaTagsPath).size(), 1);
        QVERIFY(logs.texts(u"TextCleanup"_s).isEmpty());
    }

    void nothingListeningIsUnavailable()
    {
        const auto service = makeService(FakeHttpServer::refusingUrl(), &m_launcher);
        QVERIFY(!QCoro::waitFor(service->checkOllamaAvailable()));
    }

    // --- launch ---

    void launchStartsTheConfiguredExecutableOnceWithServe()
    {
        const auto service = makeService();
        LogCapture logs;
        QCoro::waitFor(service->startOllamaServer());
        QCOMPARE(m_launcher.launches().size(), 1);
        QCOMPARE(m_launcher.launches().first().program, kExecutable);
        QCOMPARE(m_launcher.launches().first().arguments, QStringList{u"serve"_s});
        QVERIFY(logs.lines().isEmpty());
    }

    void failedOrImpossibleLaunchIsSilent()
    {
        m_launcher.failWith(u"No such file or directory"_s);
        LogCapture logs;
        QCoro::waitFor(makeService()->startOllamaServer());
        QCoro::waitFor(makeService(m_peer->baseUrl(), nullptr)->startOllamaServer());
        QCOMPARE(m_launcher.launches().size(), 1);
        QVERIFY(logs.lines().isEmpty());
    }

    void processLauncherRunsTheProgramDetachedWithOutputDiscarded()
    {
        const QString record = m_env->path(u"launches.txt"_s);
        qputenv("QUORVEL_FAKE_SERVER_RECORD", record.toLocal8Bit());
        QProcessLauncher launcher;
        OllamaCleanupService service(FakeHttpServer::refusingUrl(), kModel, kShortTimeoutSeconds,
                                     OllamaCleanupService::defaultSystemPrompt(),
                                     QStringLiteral(QUORVEL_FAKE_SERVER_EXECUTABLE), &launcher, kShortCheckTimeout);
        QCoro::waitFor(service.startOllamaServer());

        auto recorded = [&] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded().endsWith(u'\n'), 30000);
        QCOMPARE(recorded(), u"serve|stdout=/dev/null|stderr=/dev/null\n"_s);
    }

    void processLauncherReportsAMissingProgram_data()
    {
        QTest::addColumn<bool>("userUmask");
        QTest::newRow("the process's umask") << false;
        QTest::newRow("the user's umask") << true;
    }
    void processLauncherReportsAMissingProgram()
    {
        QFETCH(bool, userUmask);
        QProcessLauncher launcher(userUmask ? std::optional<mode_t>(022) : std::nullopt);
        const auto failure = launcher.startDetached(m_env->path(u"no-such-server"_s), {u"serve"_s});
        QVERIFY(failure.has_value());
        QVERIFY(!failure->description.isEmpty());
    }

    // Quorvel runs with the umask 077; a program it starts makes its files with the user's own, and gets
    // its arguments as they are.
    void processLauncherStartsWithTheUsersUmask()
    {
        const QString record = m_env->path(u"umask.txt"_s);
        const mode_t before = ::umask(077);
        QProcessLauncher launcher(mode_t(022));
        const auto failure = launcher.startDetached(u"/bin/sh"_s, {u"-c"_s, u"umask > \"$0\"; printf '%s' \"$1\" >> \"$0\""_s,
                                                                   record, u"$HOME `x` and spaces"_s});
        ::umask(before);
        QVERIFY(!failure);
        auto recorded = [&] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded().endsWith(u"spaces"_s), 30000);
        QCOMPARE(recorded(), u"0022\n$HOME `x` and spaces"_s);
    }

    // --- cleanup ---

    void plainRequestHasNoImages()
    {
        m_peer->route(u"POST"_s, kOllamaChatPath, ollamaChat(u"The build is green."_s));
        const auto service = makeService();
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), u"The build is green."_s);

        QCOMPARE(m_peer->requests().first().header(u"content-type"_s), u"application/json"_s);
        const QJsonObject body = onlyChatBody();
        QCOMPARE(body.value(u"model"_s).toString(), kModel);
        QCOMPARE(body.value(u"stream"_s), QJsonValue(false));
        QCOMPARE(body.value(u"think"_s), QJsonValue(false));
        QCOMPARE(body.value(u"options"_s).toObject(),
                 (QJsonObject{{u"temperature"_s, 0.3}, {u"num_predict"_s, 1024}}));
        const QJsonArray messages = body.value(u"messages"_s).toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).toObject(), (QJsonObject{{u"role"_s, u"system"_s},
                                                         {u"content"_s, OllamaCleanupService::defaultSystemPrompt()}}));
        QCOMPARE(messages.at(1).toObject(),
                 (QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, QString(u"Clean up this dictated text:\n\n"_s + kInput)}}));
        QVERIFY(logs.contains(u"[TIMING] No screenshot provided"_s));
    }

    void pictureRequestUsesThePictureTextAndContext()
    {
        m_peer->route(u"POST"_s, kOllamaChatPath, ollamaChat(u"The build is green."_s));
        const auto service = makeService();
        const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xDB", 4) + QByteArray(296, 'q');
        AppContext context;
        context.appName = u"Code"_s;
        context.category = AppContext::Category::codeEditor;
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, jpeg, context)), u"The build is green."_s);

        const QJsonObject user = onlyChatBody()[u"messages"_s][1].toObject();
        QCOMPARE(user.value(u"images"_s).toArray(), QJsonArray{QString::fromLatin1(jpeg.toBase64())});
        QCOMPARE(user.value(u"content"_s).toString(),
                 u"The screenshot shows the app I'm using — use it ONLY for tone and formatting. Do NOT copy or "
                 "repeat any text from the screenshot. Clean up ONLY this dictated text:\n\n"_s
                     + kInput + u"\n\n--- App Context ---\n"_s
                     + AppContext::promptInstructions(AppContext::Category::codeEditor, u"Code"_s));
        QVERIFY(!logs.texts(u"TextCleanup"_s).filter(QRegularExpression(u"^\\[TIMING\\] Screenshot base64 encode: \\d\\.\\d{3}s \\(300 bytes → 400 chars\\)$"_s)).isEmpty());
    }

    void answerIsTrimmedAndTimed_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("timingLines");
        QTest::newRow("with metrics")
            << ollamaChat(u"  The build is green.\n"_s) << u"The build is green."_s
            << QStringList{u"[TIMING] Ollama generation: 298 tokens in 4.80s (62.1 tok/s)"_s,
                           u"[TIMING] Ollama prompt eval: 0.38s"_s, u"[TIMING] Ollama model load: 0.00s"_s};
        QTest::newRow("without metrics only round-trip and total")
            << ollamaChat(u"Green."_s, u"stop"_s, false) << u"Green."_s << QStringList{};
        QTest::newRow("zero generation time")
            << rawResponse(200, R"({"message":{"role":"assistant","content":"ok"},"eval_count":5,"eval_duration":0})")
            << u"ok"_s << QStringList{u"[TIMING] Ollama generation: 5 tokens in 0.00s (0.0 tok/s)"_s};
        QTest::newRow("empty answer stays empty") << ollamaChat(u" \n "_s, u"stop"_s, false) << QString() << QStringList{};
    }

    void answerIsTrimmedAndTimed()
    {
        QFETCH(FakeHttpServer::Response, answer);
        QFETCH(QString, expected);
        QFETCH(QStringList, timingLines);
        m_peer->route(u"POST"_s, kOllamaChatPath, answer);
        const auto service = makeService();
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), expected);
        const QStringList lines = logs.texts(u"TextCleanup"_s);
        for (const QString &line : timingLines)
            QVERIFY2(lines.contains(line), qPrintable(lines.join(u" | "_s)));
        QCOMPARE(lines.filter(u"[TIMING] Ollama "_s).size(), timingLines.size() + 1); // + the round-trip
        QCOMPARE(lines.filter(u"[TIMING] Ollama network round-trip: "_s).size(), 1);
        QCOMPARE(lines.filter(QRegularExpression(u"^\\[TIMING\\] Cleanup total: \\d+\\.\\d\\ds — 33 → %1 chars$"_s.arg(expected.size()))).size(), 1);
    }

    void everyFailureReturnsTheInput_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("answer");
        QTest::addColumn<QString>("errorLine");
        QTest::newRow("404 model missing") << ollamaError(404, u"model 'qwen3.5:4b' not found"_s)
                                           << u"Ollama returned status 404: {\"error\":\"model 'qwen3.5:4b' not found\"}"_s;
        QTest::newRow("503 busy") << ollamaError(503, u"server busy, please try again.  maximum pending requests exceeded"_s)
                                  << u"Ollama returned status 503: "_s;
        QTest::newRow("500 body not UTF-8") << rawResponse(500, QByteArray("\xFF\xFE", 2)) << u"Ollama returned status 500: no body"_s;
        QTest::newRow("200 not JSON") << rawResponse(200, "{\"message\":") << u"Failed to parse Ollama response"_s;
        QTest::newRow("200 without message") << rawResponse(200, R"({"done":true})") << u"Failed to parse Ollama response"_s;
        QTest::newRow("200 content not a string")
            << rawResponse(200, R"({"message":{"role":"assistant","content":null}})") << u"Failed to parse Ollama response"_s;
        QTest::newRow("cut off at the token limit")
            << ollamaChat(u"The build is"_s, u"length"_s) << u"Ollama answer cut off at the token limit"_s;
        QTest::newRow("time-out") << [] { auto r = ollamaChat(u"late"_s); r.delay = 2s; return r; }()
                                  << u"Cleanup request failed: The request timed out."_s;
    }

    void everyFailureReturnsTheInput()
    {
        QFETCH(FakeHttpServer::Response, answer);
        QFETCH(QString, errorLine);
        m_peer->route(u"POST"_s, kOllamaChatPath, answer);
        if (answer.delay > 0ms)
            m_timeoutSeconds = kShortTimeoutSeconds;
        const auto service = makeService();
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, QByteArray("jpeg"), std::nullopt)), kInput);
        QVERIFY2(loggedError(logs, errorLine), qPrintable(logs.texts(u"TextCleanup"_s).join(u" | "_s)));
        QVERIFY(logs.texts(u"TextCleanup"_s).filter(u"[TIMING] Cleanup total"_s).isEmpty());
    }

    void unreachableServerReturnsTheInput()
    {
        const auto service = makeService(FakeHttpServer::refusingUrl(), &m_launcher);
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), kInput);
        QVERIFY(loggedError(logs, u"Cleanup request failed: "_s));
    }

    void unusableBaseUrlBuildsNoRequest()
    {
        const auto service = makeService(QUrl(u"not a url"_s), &m_launcher);
        LogCapture logs;
        QCOMPARE(QCoro::waitFor(service->clean(kInput, std::nullopt, std::nullopt)), kInput);
        QVERIFY(loggedError(logs, u"Failed to build cleanup request"_s));
        QVERIFY(!QCoro::waitFor(service->checkOllamaAvailable()));
    }
};

QTEST_GUILESS_MAIN(OllamaCleanupTest)
#include "OllamaCleanup.moc"
