// The cloud road against loopback fakes of the product backend, the hosted backend and its authentication:
// the one-shot dictation, the usage report and the log row after it, and every reason to fall back to the
// offline road, which then writes its own row.
#include "DictationHarness.h"

#include "FakeCloudPeers.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "services/SupabaseManager.h"

#include <QFileInfo>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {
const QString kEmail = u"ada@example.com"_s;
const QString kPassword = u"correct horse"_s;
} // namespace

class CloudDictationTest : public QObject
{
    Q_OBJECT

private:
    std::optional<FakeCloudPeers> m_cloud;
    std::unique_ptr<DictationHarness> h;

    void signIn()
    {
        QVERIFY(h->state->supabase().configure());
        QVERIFY(QCoro::waitFor(h->state->supabase().signIn(kEmail, kPassword)));
        QVERIFY(h->state->supabase().session());
    }

    [[nodiscard]] QList<QJsonObject> logRows() const { return m_cloud->hosted.rows(u"dictation_logs"_s); }

private Q_SLOTS:
    void init()
    {
        m_cloud.emplace();
        m_cloud->auth.addUser(kEmail, kPassword);

        h = std::make_unique<DictationHarness>([](AppEnvironment &env) {
            env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
            const QString storePath = QDir(env.tempFolder).filePath(u"../session.json"_s);
            env.makeAuthClient = fileBackedAuthClients(*env.clock, storePath);
        });
        h->loadModel({u"um hello hello world"_s});
        h->workspace.frontmost = FrontmostApplication{4242, u"Slack"_s, u"com.slack.Slack"_s, 7};
        m_cloud->backend.setDictation(u"so the cloud heard this"_s, u"The cloud heard this."_s);
        h->state->setDictationMode(DictationMode::online);
    }

    void cleanup()
    {
        h.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_cloud.reset();
    }

    void cloudDictationPastesReportsAndLogs()
    {
        signIn();
        m_cloud->backend.setBalanceUnits(50000);
        LogCapture log;
        h->dictateUntil([this] { return !logRows().isEmpty() && h->recordingsLeft().isEmpty(); });

        QCOMPARE(h->pasted, QStringList{u"The cloud heard this."_s});
        QCOMPARE(h->state->history().items().first().cleanupMode, u"haiku"_s);
        QCOMPARE(h->state->history().items().first().rawText, u"so the cloud heard this"_s);
        bool completeLogged = false;
        for (const QString &line : log.texts(u"Pipeline"_s))
            completeLogged |= line.startsWith(u"[PIPELINE] Dictate complete: "_s);
        QVERIFY(completeLogged);

        const auto dictateRequests = m_cloud->backend.requests(u"/dictate"_s);
        QCOMPARE(dictateRequests.size(), 1);
        QCOMPARE(dictateRequests.first().part(u"cleanup_model"_s)->content, QByteArray("haiku"));
        QCOMPARE(m_cloud->backend.requests(u"/report-usage"_s).size(), 1);

        const QJsonObject row = logRows().first();
        QCOMPARE(row.value(u"raw_text"_s).toString(), u"so the cloud heard this"_s);
        QCOMPARE(row.value(u"cleaned_text"_s).toString(), u"The cloud heard this."_s);
        QCOMPARE(row.value(u"app_context"_s).toString(), u"chat"_s);
        QVERIFY(row.contains(u"cost_units"_s));
        QVERIFY(!row.contains(u"fallback_reason"_s));
        QVERIFY(row.value(u"audio_url"_s).toString().contains(u".wav"_s));
        QVERIFY(h->workbench.handed.isEmpty()); // the cloud road keeps nothing for the Workbench
        QCOMPARE(h->state->status(), AppStatus::idle);
    }

    void aQuitKeepsACloudDictation_data()
    {
        QTest::addColumn<QString>("held"); // the backend's call that holds its answer
        QTest::addColumn<QString>("note");
        QTest::newRow("the backend holds the dictation") << u"/dictate"_s << AppState::kQuitWhileTranscribingNote;
        QTest::newRow("pasted, the usage report under way") << u"/report-usage"_s << AppState::kQuitBeforeLogRowNote;
    }

    // A quit while the cloud road waits keeps the recording for the Workbench (the road would have sent it
    // to the backend and removed it); the road, when its answer comes after all, no longer removes it.
    void aQuitKeepsACloudDictation()
    {
        QFETCH(QString, held);
        QFETCH(QString, note);
        signIn();
        m_cloud->backend.setBalanceUnits(50000);
        FakeHttpServer::Response holding;
        holding.body = held == u"/dictate"_s ? QByteArray(R"({"raw_text":"so the cloud heard this"})") : QByteArray("{}");
        holding.pauseAfterBytes = 0;
        m_cloud->backend.answerNext(held, holding);
        h->holdFn(3s);
        h->advance(200ms);
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->server.pausedTransfers(), 1, 30000);
        QCOMPARE(h->state->history().items().size(), held == u"/dictate"_s ? 0 : 1);
        QCOMPARE(h->recordingsLeft().size(), 1);
        const QString path = QDir(h->env.tempFolder).filePath(h->recordingsLeft().first());

        const QList<KeptRecording> kept = h->state->endDictationsForQuit();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().audioPath, path);
        QCOMPARE(kept.first().note, note);
        QCOMPARE(kept.first().context->appName, u"Slack"_s);

        m_cloud->server.releasePausedTransfers();
        QTRY_VERIFY_WITH_TIMEOUT(!logRows().isEmpty(), 30000);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(h->workbench.handed.isEmpty());
    }

    void lightLevelCleansTheTranscriptWithTheRules()
    {
        signIn();
        h->state->setCleanupLevel(CleanupLevel::light);
        // The server's cleaned text differs from what the rules make of the transcript, so the paste shows
        // which one was used.
        m_cloud->backend.setDictation(u"so the cloud heard this"_s, u"Server-cleaned text."_s);
        h->dictateUntil([this] { return !logRows().isEmpty(); });
        const auto dictateRequests = m_cloud->backend.requests(u"/dictate"_s);
        QCOMPARE(dictateRequests.first().part(u"cleanup_model"_s)->content, QByteArray("none"));
        QCOMPARE(h->pasted, QStringList{u"The cloud heard this."_s}); // "so" at the start is a filler
    }

    void blankServerCleanupIsNoCleanup_data()
    {
        QTest::addColumn<QByteArray>("cleaned");
        QTest::newRow("empty") << QByteArray(R"("")");
        QTest::newRow("blank") << QByteArray(R"(" \n ")");
    }

    // Standard level: an answer whose cleaned text is blank would paste nothing and store nothing.
    void blankServerCleanupIsNoCleanup()
    {
        QFETCH(QByteArray, cleaned);
        signIn();
        m_cloud->backend.answerNext(u"/dictate"_s, {200, R"({"raw_text":"so the cloud heard this","cleaned_text":)" + cleaned + "}",
                                                    u"application/json"_s, {}, {}});
        LogCapture log;
        h->dictateUntil([this] { return !logRows().isEmpty(); });
        QCOMPARE(h->pasted, QStringList{u"The cloud heard this."_s});
        QCOMPARE(h->state->history().items().first().cleanedText, std::optional(u"The cloud heard this."_s));
        QVERIFY(log.contains(u"[PIPELINE] Server cleanup returned no text — cleaning the transcript with the rules"_s));
        QCOMPARE(logRows().first().value(u"cleaned_text"_s).toString(), u"The cloud heard this."_s);
    }

    void fallsBackToTheOfflineRoad_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("reasonLine");
        QTest::newRow("credit guard at exactly 10000 units")
            << u"credit_guard"_s << u"[PIPELINE] Insufficient credits (10000 units) — falling back to offline"_s;
        QTest::newRow("server error") << u"http_500"_s << u"[PIPELINE] Dictate failed (http_500) — falling back to offline"_s;
        QTest::newRow("empty transcript")
            << u"empty_result"_s << u"[PIPELINE] Dictate failed (empty_result) — falling back to offline"_s;
    }

    void fallsBackToTheOfflineRoad()
    {
        QFETCH(QString, reason);
        QFETCH(QString, reasonLine);
        signIn();
        if (reason == u"credit_guard")
            h->state->setCreditBalanceUnits(10000);
        else if (reason == u"http_500")
            m_cloud->backend.answerNext(u"/dictate"_s, {500, R"({"error":"boom"})", u"application/json"_s, {}, {}});
        else
            m_cloud->backend.setDictation(QString(), QString());
        LogCapture log;
        h->dictateUntil([this] { return !logRows().isEmpty(); });

        const QStringList lines = log.texts(u"Pipeline"_s);
        const qsizetype reasonAt = lines.indexOf(reasonLine);
        QVERIFY2(reasonAt >= 0, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.value(reasonAt + 1), u"[PIPELINE] Online path failed — falling back to local STT + regex"_s);
        QVERIFY(lines.contains(u"[PIPELINE] Cleanup (regex/offline-fallback): 0.00s — 20 → 12 chars"_s));
        QCOMPARE(m_cloud->backend.requests(u"/dictate"_s).size(), reason == u"credit_guard" ? 0 : 1);
        QVERIFY(m_cloud->backend.requests(u"/report-usage"_s).isEmpty());

        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
        QCOMPARE(h->state->history().items().first().cleanupMode, u"haiku"_s); // the mode is still online
        QCOMPARE(h->workbench.handed.size(), 1);
        const QJsonObject row = logRows().first();
        QCOMPARE(row.value(u"fallback_reason"_s).toString(), reason);
        QCOMPARE(row.value(u"stt_provider"_s).toString(), u"whisper-local"_s);
        QVERIFY(!row.contains(u"cleanup_model"_s));
        QVERIFY(!row.contains(u"cost_units"_s));
    }

    void creditGuardLetsMoreThan10000UnitsThrough()
    {
        signIn();
        h->state->setCreditBalanceUnits(10001);
        h->dictateUntil([this] { return !logRows().isEmpty(); });
        QCOMPARE(m_cloud->backend.requests(u"/dictate"_s).size(), 1);
        QCOMPARE(h->pasted, QStringList{u"The cloud heard this."_s});
    }

    void refreshedTokenAfter401IsUsedForTheReportAndTheRow()
    {
        signIn();
        m_cloud->backend.answerNext(u"/dictate"_s, {401, R"({"error":"expired"})", u"application/json"_s, {}, {}});
        h->dictateUntil([this] { return !logRows().isEmpty(); });

        const auto dictateRequests = m_cloud->backend.requests(u"/dictate"_s);
        QCOMPARE(dictateRequests.size(), 2);
        const QString expired = dictateRequests.at(0).header(u"authorization"_s);
        const QString refreshed = dictateRequests.at(1).header(u"authorization"_s);
        QVERIFY(expired != refreshed);
        QCOMPARE(m_cloud->backend.requests(u"/report-usage"_s).first().header(u"authorization"_s), refreshed);
        QCOMPARE(h->pasted, QStringList{u"The cloud heard this."_s});
    }

    void logListReloadsOneSecondAfterADictation()
    {
        signIn();
        const auto reads = [this] {
            int count = 0;
            for (const auto &request : m_cloud->server.requests())
                count += request.method == u"GET" && request.path == u"/rest/v1/dictation_logs" ? 1 : 0;
            return count;
        };
        // Signing in loaded the first page already.
        QVERIFY(QTest::qWaitFor([this] { return !h->state->isLoadingLogs(); }, 5000));
        const int afterSignIn = reads();
        h->holdFn(3s);
        h->advance(200ms);
        QVERIFY(h->settle());
        h->advance(900ms);
        QCOMPARE(reads(), afterSignIn);
        h->advance(100ms);
        QVERIFY(QTest::qWaitFor([&] { return reads() == afterSignIn + 1; }, 5000));
        QVERIFY(QTest::qWaitFor([this] { return !h->state->isLoadingLogs(); }, 5000));
    }

    // The list belongs to the signed-in user: signing in loads their first page, signing out empties it,
    // and the next user never sees the earlier user's rows.
    void sessionChangesReloadTheLogList()
    {
        m_cloud->hosted.addRow(u"dictation_logs"_s, {{u"id"_s, u"a1"_s}, {u"raw_text"_s, u"words of ada"_s}, {u"cleanup_level"_s, u"standard"_s}, {u"created_at"_s, u"2026-01-05T08:00:00+00:00"_s}});
        signIn();
        QVERIFY(QTest::qWaitFor([this] { return h->state->recentDictationLogs().size() == 1; }, 5000));
        QCOMPARE(h->state->recentDictationLogs().first().rawText, u"words of ada"_s);

        QCoro::waitFor(h->state->supabase().signOut());
        QVERIFY(!h->state->supabase().session());
        QVERIFY(h->state->recentDictationLogs().isEmpty());
        QVERIFY(!h->state->hasMoreLogs());

        m_cloud->auth.addUser(u"grace@example.com"_s, kPassword);
        m_cloud->hosted.answerNext(u"/rest/v1/dictation_logs"_s,
                                   {200, R"([{"id":"g1","raw_text":"words of grace","cleanup_level":"light","created_at":"2026-01-05T09:00:00+00:00"}])",
                                    u"application/json"_s, {}, {}});
        QVERIFY(QCoro::waitFor(h->state->supabase().signIn(u"grace@example.com"_s, kPassword)));
        QVERIFY(QTest::qWaitFor([this] { return h->state->recentDictationLogs().size() == 1; }, 5000));
        QCOMPARE(h->state->recentDictationLogs().first().rawText, u"words of grace"_s);
    }

    void failedUsageReportStillWritesTheRowWithoutCosts()
    {
        signIn();
        m_cloud->backend.answerNext(u"/report-usage"_s, {500, R"({"error":"boom"})", u"application/json"_s, {}, {}});
        h->dictateUntil([this] { return !logRows().isEmpty() && h->recordingsLeft().isEmpty(); });
        const QJsonObject row = logRows().first();
        QVERIFY(!row.contains(u"cost_units"_s));
        QVERIFY(!row.contains(u"stt_cost_units"_s));
        QVERIFY(row.value(u"audio_url"_s).toString().contains(u".wav"_s));
    }

    void tokenWhoseUserIdIsNoUuidLogsTheRowWithoutAudio()
    {
        // The id would become the audio's storage path: "../victim" must never name one.
        m_cloud->auth.addUser(u"odd@example.com"_s, kPassword, true, u"../victim"_s);
        QVERIFY(h->state->supabase().configure());
        QVERIFY(QCoro::waitFor(h->state->supabase().signIn(u"odd@example.com"_s, kPassword)));
        LogCapture log;
        h->dictateUntil([this] { return !logRows().isEmpty() && h->recordingsLeft().isEmpty(); });

        const QJsonObject row = logRows().first();
        QVERIFY(!row.contains(u"audio_url"_s));
        QVERIFY(!row.contains(u"user_id"_s));
        for (const auto &request : m_cloud->server.requests())
            QVERIFY2(!request.path.startsWith(u"/storage/"_s), qPrintable(request.path));
        QCOMPARE(log.count(u"User ID in JWT is not a UUID — logging without audio"_s), 1);
        QCOMPARE(h->pasted, QStringList{u"The cloud heard this."_s});
    }

    void missingHostedConfigurationSkipsTheRowButNotTheReport()
    {
        signIn();
        qunsetenv("SUPABASE_URL");
        LogCapture log;
        h->dictateUntil([this] {
            return !m_cloud->backend.requests(u"/report-usage"_s).isEmpty() && h->recordingsLeft().isEmpty();
        });
        h->advance(2s);
        QCOMPARE(log.count(u"Cannot log dictation — missing Supabase credentials or access token"_s), 1);
        QVERIFY(logRows().isEmpty());
    }

    void logPagesAndAFailedReloadThatChangesNothing()
    {
        for (int n = 1; n <= 12; ++n) {
            m_cloud->hosted.addRow(u"dictation_logs"_s,
                             QJsonObject{{u"id"_s, u"row-%1"_s.arg(n)},
                                         {u"raw_text"_s, u"raw %1"_s.arg(n)},
                                         {u"cleanup_level"_s, u"light"_s},
                                         {u"created_at"_s, u"2026-01-01T09:30:%1+00:00"_s.arg(n, 2, 10, QLatin1Char('0'))}});
        }
        signIn();
        QCoro::waitFor(h->state->loadRecentDictationLogs());
        QCOMPARE(h->state->recentDictationLogs().size(), 5);
        QCOMPARE(h->state->logOffset(), 5);
        QVERIFY(h->state->hasMoreLogs());

        // A reload that fails keeps the list and the paging position, so "Show More" does not repeat rows.
        m_cloud->hosted.answerNext(u"/rest/v1/dictation_logs"_s, {500, R"({"message":"down"})", u"application/json"_s, {}, {}});
        QCoro::waitFor(h->state->loadRecentDictationLogs());
        QCOMPARE(h->state->recentDictationLogs().size(), 5);
        QCOMPARE(h->state->logOffset(), 5);
        QVERIFY(!h->state->isLoadingLogs());

        QCoro::waitFor(h->state->loadMoreDictationLogs());
        QCOMPARE(h->state->logOffset(), 10);
        QVERIFY(h->state->hasMoreLogs());
        QCoro::waitFor(h->state->loadMoreDictationLogs());
        QCOMPARE(h->state->logOffset(), 12);
        QVERIFY(!h->state->hasMoreLogs());
        QStringList texts;
        for (const DictationLog &row : h->state->recentDictationLogs())
            texts << row.rawText;
        QCOMPARE(texts.size(), 12);
        QCOMPARE(texts.removeDuplicates(), 0);
    }

    void startupChoosesTheModeFromSessionAndCredits_data()
    {
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<DictationMode>("mode");
        QTest::addColumn<QString>("line");
        QTest::newRow("credits left") << qint64(50000) << DictationMode::online
                                      << u"[STARTUP] Signed in with credits — defaulting to online mode"_s;
        QTest::newRow("no credits") << qint64(0) << DictationMode::offline
                                    << u"[STARTUP] Offline mode — signed in: true, credits: insufficient"_s;
    }

    void startupChoosesTheModeFromSessionAndCredits()
    {
        QFETCH(qint64, balance);
        QFETCH(DictationMode, mode);
        QFETCH(QString, line);
        signIn();
        h->state->setDictationMode(DictationMode::offline);
        m_cloud->backend.setBalanceUnits(balance);
        LogCapture log;
        QVERIFY(h->runToEnd(h->state->startup(), 500ms));
        QCOMPARE(h->state->dictationMode(), mode);
        QCOMPARE(h->state->creditBalanceUnits(), std::optional<qint64>(balance));
        QCOMPARE(h->state->insufficientCredits(), balance < 1);
        QVERIFY2(log.contains(line), qPrintable(log.texts(u"Pipeline"_s).join(u'\n')));
        QCOMPARE(h->state->status(), AppStatus::idle);
    }

    void withoutATokenTheOfflineRoadRunsAndNothingIsLogged()
    {
        LogCapture log;
        h->holdFn(3s);
        h->advance(200ms);
        QVERIFY(h->settle());
        h->advance(1s);
        const QStringList lines = log.texts(u"Pipeline"_s);
        const qsizetype reasonAt = lines.indexOf(u"[PIPELINE] No access token — falling back to offline"_s);
        QVERIFY(reasonAt >= 0);
        QCOMPARE(lines.value(reasonAt + 1), u"[PIPELINE] Online path failed — falling back to local STT + regex"_s);
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
        QVERIFY(m_cloud->backend.requests(u"/dictate"_s).isEmpty());
        QVERIFY(logRows().isEmpty()); // no session: no row
        QCOMPARE(h->workbench.handed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(CloudDictationTest)
#include "CloudDictation.moc"
