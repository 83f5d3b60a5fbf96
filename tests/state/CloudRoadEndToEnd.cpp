// The whole cloud road of a signed-in user, end to end: AppState on fakes of the desktop, with its real
// account session, backend and log clients talking to loopback fakes of the product backend and of the
// hosted backend (authentication, REST and storage). The user signs in, the start-up picks the mode from the
// fetched balance, dictations are driven by the fn key and the microphone, and what reaches each peer is
// read back from the peers themselves.
#include "DictationHarness.h"

#include "FakeCloudPeers.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "services/SupabaseManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

const QString kEmail = u"grace@example.com"_s;
const QString kPassword = u"hopper-1906"_s;
const QString kCloudRaw = u"so the meeting moved to thursday"_s;
const QString kCloudCleaned = u"The meeting moved to Thursday."_s;

FakeHttpServer::Response jsonAnswer(int status, const QJsonObject &body)
{
    return FakeHttpServer::Response{status, QJsonDocument(body).toJson(QJsonDocument::Compact),
                                    u"application/json"_s, {}, {}};
}

QString bearer(const FakeHttpServer::Request &request)
{
    return request.header(u"authorization"_s).remove(QRegularExpression(u"^Bearer "_s));
}

} // namespace

class CloudRoadEndToEndTest : public QObject
{
    Q_OBJECT

private:
    std::optional<FakeCloudPeers> m_cloud;
    std::unique_ptr<DictationHarness> h;
    QString m_userId;

    [[nodiscard]] QString baseUrl() const { return m_cloud->server.baseUrlString(); }
    [[nodiscard]] QList<QJsonObject> logRows() const { return m_cloud->hosted.rows(u"dictation_logs"_s); }
    [[nodiscard]] QList<FakeHttpServer::Request> hostedRequests(const QString &pathPrefix) const
    {
        QList<FakeHttpServer::Request> matching;
        for (const auto &request : m_cloud->server.requests()) {
            if (request.path.startsWith(pathPrefix))
                matching.append(request);
        }
        return matching;
    }

    // Signs in through the account session; the start-up that follows finds the stored session again.
    void signIn()
    {
        QVERIFY(h->state->supabase().configure());
        QVERIFY(QCoro::waitFor(h->state->supabase().signIn(kEmail, kPassword)));
        QVERIFY(h->state->supabase().session());
    }

    void signInAndStartUp()
    {
        signIn();
        QVERIFY(h->runToEnd(h->state->startup()));
        QVERIFY(h->state->supabase().session());
        QCOMPARE(h->state->status(), AppStatus::idle);
    }

    [[nodiscard]] QString accessToken() const { return h->state->supabase().session()->accessToken; }

    [[nodiscard]] bool rowWrittenAndRecordingGone() const
    {
        return !logRows().isEmpty() && h->recordingsLeft().isEmpty();
    }

    // The row's audio object: stored under the user's folder, named in the row's "audio_url", and the
    // WAV that was recorded.
    void verifyAudioOfRow(const QJsonObject &row)
    {
        const QString prefix = baseUrl() + u"/storage/v1/object/dictation-audio/"_s;
        const QString audioUrl = row.value(u"audio_url"_s).toString();
        QVERIFY2(audioUrl.startsWith(prefix), qPrintable(audioUrl));
        const QString objectName = audioUrl.mid(prefix.size());
        QVERIFY(objectName.startsWith(m_userId + u'/'));
        QVERIFY(objectName.endsWith(u".wav"_s));
        const std::optional<QByteArray> audio = m_cloud->hosted.object(u"dictation-audio/"_s + objectName);
        QVERIFY(audio);
        QVERIFY(audio->startsWith("RIFF"));
        QCOMPARE(row.value(u"audio_size_bytes"_s).toInteger(), audio->size());
        QCOMPARE(row.value(u"user_id"_s).toString(), m_userId);
    }

private Q_SLOTS:
    void init()
    {
        m_cloud.emplace();
        m_userId = m_cloud->auth.addUser(kEmail, kPassword);

        h = std::make_unique<DictationHarness>([](AppEnvironment &env) {
            env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
            const QString storePath = QDir(env.tempFolder).filePath(u"../auth-session.json"_s);
            env.makeAuthClient = fileBackedAuthClients(*env.clock, storePath);
        });
        h->loadModel({u"um the engine heard this"_s});
        h->state->setStatus(AppStatus::loadingModel); // as after construction; the start-up sets idle
        h->workspace.frontmost = FrontmostApplication{5150, u"Slack"_s, u"com.slack.Slack"_s, 9};
        m_cloud->backend.setDictation(kCloudRaw, kCloudCleaned);
    }

    void cleanup()
    {
        h.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_cloud.reset();
    }

    void signedInCloudDictationIsPastedReportedAndLogged()
    {
        m_cloud->backend.setBalanceUnits(50000);
        LogCapture log;
        signInAndStartUp();
        QVERIFY(log.contains(u"[STARTUP] Signed in with credits — defaulting to online mode"_s));
        QCOMPARE(h->state->dictationMode(), DictationMode::online);
        QCOMPARE(h->state->creditBalanceUnits(), std::optional<qint64>(50000));
        const QString token = accessToken();

        h->dictateUntil([this] { return rowWrittenAndRecordingGone(); });

        // One request to "/dictate" with the recording and its context.
        const auto dictations = m_cloud->backend.requests(u"/dictate"_s);
        QCOMPARE(dictations.size(), 1);
        QCOMPARE(bearer(dictations.first()), token);
        QVERIFY(dictations.first().part(u"audio"_s));
        QVERIFY(!dictations.first().part(u"audio"_s)->content.isEmpty());
        QCOMPARE(dictations.first().part(u"stt_provider"_s)->content, QByteArray("groq"));
        QCOMPARE(dictations.first().part(u"cleanup_model"_s)->content, QByteArray("haiku"));
        QCOMPARE(dictations.first().part(u"cleanup_level"_s)->content, QByteArray("standard"));
        QCOMPARE(dictations.first().part(u"app_context"_s)->content, QByteArray("chat"));

        // The cleaned text is pasted and kept in the history; the local engine is not asked.
        QCOMPARE(h->pasted, QStringList{kCloudCleaned});
        QCOMPARE(h->state->history().items().first().rawText, kCloudRaw);
        QCOMPARE(h->state->history().items().first().cleanedText, kCloudCleaned);
        QCOMPARE(h->state->status(), AppStatus::idle);

        // The usage report carries the answer's figures, and its balance reaches AppState.
        const auto reports = m_cloud->backend.requests(u"/report-usage"_s);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(bearer(reports.first()), token);
        const QJsonObject usage = QJsonDocument::fromJson(reports.first().body).object();
        QCOMPARE(usage.value(u"stt_provider"_s).toString(), u"groq"_s);
        QCOMPARE(usage.value(u"cleanup_model"_s).toString(), u"haiku"_s);
        QCOMPARE(usage.value(u"stt_ms"_s).toInteger(), 310);
        QCOMPARE(usage.value(u"cleanup_ms"_s).toInteger(), 420);
        QCOMPARE(usage.value(u"audio_duration_s"_s).toDouble(), 2.5);
        QCOMPARE(usage.value(u"cleanup_input_tokens"_s).toInteger(), 812);
        QCOMPARE(usage.value(u"cleanup_output_tokens"_s).toInteger(), 14);
        QVERIFY(QRegularExpression(u"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s)
                    .match(usage.value(u"idempotency_key"_s).toString())
                    .hasMatch());
        QCOMPARE(h->state->creditBalanceUnits(), std::optional<qint64>(m_cloud->backend.balanceUnits()));
        QCOMPARE(m_cloud->backend.balanceUnits(), 50000 - 42);
        QVERIFY(!h->state->insufficientCredits());

        // The row follows the report, carries its costs, and names its audio object.
        const auto requests = m_cloud->server.requests();
        qsizetype reportAt = -1;
        qsizetype uploadAt = -1;
        qsizetype rowAt = -1;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            if (requests.at(i).path == u"/report-usage")
                reportAt = i;
            else if (requests.at(i).path.startsWith(u"/storage/v1/object/dictation-audio/"))
                uploadAt = i;
            else if (requests.at(i).method == u"POST" && requests.at(i).path == u"/rest/v1/dictation_logs")
                rowAt = i;
        }
        QVERIFY(reportAt >= 0 && reportAt < uploadAt && uploadAt < rowAt);
        QCOMPARE(bearer(requests.at(uploadAt)), token);
        QCOMPARE(bearer(requests.at(rowAt)), token);

        QCOMPARE(logRows().size(), 1);
        const QJsonObject row = logRows().first();
        QCOMPARE(row.value(u"raw_text"_s).toString(), kCloudRaw);
        QCOMPARE(row.value(u"cleaned_text"_s).toString(), kCloudCleaned);
        QCOMPARE(row.value(u"cleanup_level"_s).toString(), u"standard"_s);
        QCOMPARE(row.value(u"source"_s).toString(), u"app"_s);
        QCOMPARE(row.value(u"stt_provider"_s).toString(), u"groq"_s);
        QCOMPARE(row.value(u"stt_ms"_s).toInteger(), 310);
        QCOMPARE(row.value(u"cleanup_ms"_s).toInteger(), 420);
        QCOMPARE(row.value(u"app_context"_s).toString(), u"chat"_s);
        QCOMPARE(row.value(u"cleanup_model"_s).toString(), u"haiku"_s);
        QCOMPARE(row.value(u"cost_units"_s).toInteger(), 42);
        QCOMPARE(row.value(u"stt_cost_units"_s).toInteger(), 30);
        QCOMPARE(row.value(u"cleanup_cost_units"_s).toInteger(), 12);
        QCOMPARE(row.value(u"cleanup_input_tokens"_s).toInteger(), 812);
        QCOMPARE(row.value(u"cleanup_output_tokens"_s).toInteger(), 14);
        QVERIFY(row.contains(u"network_overhead_ms"_s));
        QVERIFY(!row.contains(u"fallback_reason"_s));
        verifyAudioOfRow(row);
        QVERIFY(h->workbench.handed.isEmpty());

        // The row reads back into the list as written.
        QCoro::waitFor(h->state->loadRecentDictationLogs());
        QCOMPARE(h->state->recentDictationLogs().size(), 1);
        const DictationLog &listed = h->state->recentDictationLogs().first();
        QCOMPARE(listed.id, row.value(u"id"_s).toString());
        QCOMPARE(listed.cleanedText, std::optional<QString>(kCloudCleaned));
        QCOMPARE(listed.costUnits, std::optional<qint64>(42));
        QCOMPARE(listed.audioUrl, std::optional<QString>(row.value(u"audio_url"_s).toString()));
    }

    void serverErrorFallsBackToTheOfflineRoad()
    {
        signInAndStartUp();
        QCOMPARE(h->state->dictationMode(), DictationMode::online);
        m_cloud->backend.answerNext(u"/dictate"_s, jsonAnswer(500, {{u"error"_s, u"Internal Server Error"_s}}));
        LogCapture log;

        h->dictateUntil([this] { return rowWrittenAndRecordingGone() && !h->workbench.handed.isEmpty(); });

        QVERIFY(log.contains(u"[PIPELINE] Dictate failed (http_500) — falling back to offline"_s));
        QCOMPARE(m_cloud->backend.requests(u"/dictate"_s).size(), 1);
        QCOMPARE(h->pasted, QStringList{u"The engine heard this."_s}); // the engine's text, by the rules
        QVERIFY(m_cloud->backend.requests(u"/report-usage"_s).isEmpty());
        QCOMPARE(logRows().size(), 1);
        const QJsonObject row = logRows().first();
        QCOMPARE(row.value(u"fallback_reason"_s).toString(), u"http_500"_s);
        QCOMPARE(row.value(u"raw_text"_s).toString(), u"um the engine heard this"_s);
        QCOMPARE(row.value(u"cleaned_text"_s).toString(), u"The engine heard this."_s);
        QCOMPARE(row.value(u"stt_provider"_s).toString(), u"whisper-local"_s);
        QVERIFY(!row.contains(u"cleanup_model"_s));
        QVERIFY(!row.contains(u"cost_units"_s));
        verifyAudioOfRow(row);
        QCOMPARE(h->state->dictationMode(), DictationMode::online); // the next dictation tries the cloud again
    }

    void startUpBalanceSetsTheCreditFlagAndTheMode_data()
    {
        QTest::addColumn<std::optional<qint64>>("balance"); // none: "/balance" fails
        QTest::addColumn<bool>("flagBefore");
        QTest::addColumn<bool>("insufficient");
        QTest::addColumn<DictationMode>("mode");
        QTest::addColumn<QString>("modeLine");
        const QString online = u"[STARTUP] Signed in with credits — defaulting to online mode"_s;
        const QString insufficient = u"[STARTUP] Offline mode — signed in: true, credits: insufficient"_s;
        QTest::newRow("no credits left") << std::optional<qint64>(0) << false << true << DictationMode::offline
                                         << insufficient;
        QTest::newRow("overdrawn") << std::optional<qint64>(-30) << false << true << DictationMode::offline
                                   << insufficient;
        QTest::newRow("one unit clears an earlier flag")
            << std::optional<qint64>(1) << true << false << DictationMode::online << online;
        QTest::newRow("plenty") << std::optional<qint64>(20000) << false << false << DictationMode::online << online;
        QTest::newRow("fetch fails, flag never set")
            << std::optional<qint64>() << false << false << DictationMode::online << online;
        QTest::newRow("fetch fails, flag kept")
            << std::optional<qint64>() << true << true << DictationMode::offline << insufficient;
    }

    void startUpBalanceSetsTheCreditFlagAndTheMode()
    {
        QFETCH(std::optional<qint64>, balance);
        QFETCH(bool, flagBefore);
        QFETCH(bool, insufficient);
        QFETCH(DictationMode, mode);
        QFETCH(QString, modeLine);
        if (balance)
            m_cloud->backend.setBalanceUnits(*balance);
        else
            m_cloud->backend.answerNext(u"/balance"_s, jsonAnswer(503, {{u"error"_s, u"Service Unavailable"_s}}));
        h->state->setInsufficientCredits(flagBefore);
        LogCapture log;

        signInAndStartUp();

        QCOMPARE(m_cloud->backend.requests(u"/balance"_s).size(), 1);
        QCOMPARE(bearer(m_cloud->backend.requests(u"/balance"_s).first()), accessToken());
        QCOMPARE(h->state->creditBalanceUnits(), balance);
        QCOMPARE(h->state->insufficientCredits(), insufficient);
        QCOMPARE(h->state->canUseOnline(), !insufficient);
        QCOMPARE(h->state->dictationMode(), mode);
        QVERIFY2(log.contains(modeLine), qPrintable(log.texts(u"Pipeline"_s).join(u'\n')));
    }

    void usageReportBalanceSetsTheCreditFlag_data()
    {
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<bool>("insufficient");
        QTest::newRow("zero") << qint64(0) << true;
        QTest::newRow("negative") << qint64(-12) << true;
        QTest::newRow("one unit") << qint64(1) << false;
        QTest::newRow("plenty") << qint64(25000) << false;
    }

    void usageReportBalanceSetsTheCreditFlag()
    {
        QFETCH(qint64, balance);
        QFETCH(bool, insufficient);
        signInAndStartUp();
        QCOMPARE(h->state->dictationMode(), DictationMode::online);
        // The flag starts the other way, so the report's balance has to move it.
        h->state->setInsufficientCredits(!insufficient);
        m_cloud->backend.answerNext(u"/report-usage"_s,
                              jsonAnswer(200, {{u"cost_units"_s, 42}, {u"stt_cost_units"_s, 30},
                                               {u"cleanup_cost_units"_s, 12}, {u"balance_units"_s, balance}}));

        h->dictateUntil([this] { return rowWrittenAndRecordingGone(); });

        QCOMPARE(m_cloud->backend.requests(u"/report-usage"_s).size(), 1);
        QCOMPARE(h->state->creditBalanceUnits(), std::optional<qint64>(balance));
        QCOMPARE(h->state->insufficientCredits(), insufficient);
        QCOMPARE(logRows().first().value(u"cost_units"_s).toInteger(), 42);
    }

    void refreshedTokenAfter401ReachesTheReportAndTheRow()
    {
        signInAndStartUp();
        const QString expired = accessToken();
        m_cloud->backend.answerNext(u"/dictate"_s, jsonAnswer(401, {{u"error"_s, u"Invalid or expired token"_s}}));
        LogCapture log;

        h->dictateUntil([this] { return rowWrittenAndRecordingGone(); });

        QCOMPARE(m_cloud->auth.requests(FakeAuthPeer::Endpoint::RefreshGrant).size(), 1);
        const QString refreshed = accessToken();
        QVERIFY(refreshed != expired);
        QVERIFY(m_cloud->auth.issuedTokens().contains(refreshed));
        QVERIFY(log.contains(u"Dictate got 401 — retrying with refreshed token"_s));

        const auto dictations = m_cloud->backend.requests(u"/dictate"_s);
        QCOMPARE(dictations.size(), 2);
        QCOMPARE(bearer(dictations.at(0)), expired);
        QCOMPARE(bearer(dictations.at(1)), refreshed);
        QCOMPARE(dictations.at(1).part(u"audio"_s)->content, dictations.at(0).part(u"audio"_s)->content);
        QCOMPARE(h->pasted, QStringList{kCloudCleaned});

        const auto reports = m_cloud->backend.requests(u"/report-usage"_s);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(bearer(reports.first()), refreshed);
        const auto uploads = hostedRequests(u"/storage/v1/object/dictation-audio/"_s);
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(bearer(uploads.first()), refreshed);
        const auto rowPosts = m_cloud->server.requests(u"POST"_s, u"/rest/v1/dictation_logs"_s);
        QCOMPARE(rowPosts.size(), 1);
        QCOMPARE(bearer(rowPosts.first()), refreshed);
        QVERIFY(!logRows().first().contains(u"fallback_reason"_s));
        verifyAudioOfRow(logRows().first());
    }

    // A refreshed token found by the usage report, or by a "/dictate" resend that still failed, is the one
    // the log row goes out with.
    void refreshedTokenOfALaterCallReachesTheRow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("resendStatus");
        QTest::addColumn<QString>("fallbackReason"); // empty: the cloud road ends normally
        QTest::newRow("report resent and charged") << u"/report-usage"_s << 200 << QString();
        QTest::newRow("report resend fails") << u"/report-usage"_s << 500 << QString();
        QTest::newRow("dictate resend fails") << u"/dictate"_s << 500 << u"http_500"_s;
    }

    void refreshedTokenOfALaterCallReachesTheRow()
    {
        QFETCH(QString, path);
        QFETCH(int, resendStatus);
        QFETCH(QString, fallbackReason);
        signInAndStartUp();
        const QString expired = accessToken();
        m_cloud->backend.answerNext(path, jsonAnswer(401, {{u"error"_s, u"Invalid or expired token"_s}}));
        if (resendStatus != 200)
            m_cloud->backend.answerNext(path, jsonAnswer(resendStatus, {{u"error"_s, u"Internal Server Error"_s}}));

        h->dictateUntil([this] { return rowWrittenAndRecordingGone(); });

        const QString refreshed = accessToken();
        QVERIFY(refreshed != expired);
        const auto calls = m_cloud->backend.requests(path);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(bearer(calls.at(1)), refreshed);
        const auto uploads = hostedRequests(u"/storage/v1/object/dictation-audio/"_s);
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(bearer(uploads.first()), refreshed);
        const auto rowPosts = m_cloud->server.requests(u"POST"_s, u"/rest/v1/dictation_logs"_s);
        QCOMPARE(rowPosts.size(), 1);
        QCOMPARE(bearer(rowPosts.first()), refreshed);
        const QJsonObject row = logRows().first();
        QCOMPARE(row.value(u"fallback_reason"_s).toString(), fallbackReason);
        verifyAudioOfRow(row);
    }

    void logListFirstPageAndShowMore()
    {
        const QString audioUrl = baseUrl() + u"/storage/v1/object/dictation-audio/u/1.wav"_s;
        // Seven rows as the table holds them: one with every column, one with every optional column null,
        // one without the optional columns at all (they read back as null), and plain ones; timestamps with
        // and without fractional seconds.
        m_cloud->hosted.addRow(u"dictation_logs"_s,
                         {{u"id"_s, u"row-full"_s}, {u"raw_text"_s, u"so send it today"_s},
                          {u"cleaned_text"_s, u"Send it today."_s}, {u"cleanup_level"_s, u"polished"_s},
                          {u"stt_provider"_s, u"groq"_s}, {u"stt_ms"_s, 310}, {u"cleanup_ms"_s, 420},
                          {u"total_ms"_s, 1250}, {u"app_context"_s, u"email"_s},
                          {u"audio_url"_s, audioUrl},
                          {u"app_version"_s, u"1.4.0"_s}, {u"audio_duration_s"_s, 2.5}, {u"cost_units"_s, 42},
                          {u"stt_cost_units"_s, 30}, {u"cleanup_cost_units"_s, 12},
                          {u"created_at"_s, u"2026-01-05T08:59:59+00:00"_s}});
        m_cloud->hosted.addRow(u"dictation_logs"_s,
                         {{u"id"_s, u"row-nulls"_s}, {u"raw_text"_s, u"nothing else known"_s},
                          {u"cleaned_text"_s, QJsonValue::Null}, {u"cleanup_level"_s, u"light"_s},
                          {u"stt_provider"_s, QJsonValue::Null}, {u"stt_ms"_s, QJsonValue::Null},
                          {u"cleanup_ms"_s, QJsonValue::Null}, {u"total_ms"_s, QJsonValue::Null},
                          {u"app_context"_s, QJsonValue::Null}, {u"audio_url"_s, QJsonValue::Null},
                          {u"app_version"_s, QJsonValue::Null}, {u"audio_duration_s"_s, QJsonValue::Null},
                          {u"cost_units"_s, QJsonValue::Null}, {u"stt_cost_units"_s, QJsonValue::Null},
                          {u"cleanup_cost_units"_s, QJsonValue::Null},
                          {u"created_at"_s, u"2026-01-05T08:59:58.25+00:00"_s}});
        m_cloud->hosted.addRow(u"dictation_logs"_s, {{u"id"_s, u"row-sparse"_s}, {u"raw_text"_s, u"sparse"_s},
                                               {u"cleanup_level"_s, u"standard"_s},
                                               {u"created_at"_s, u"2026-01-05T08:59:57+00:00"_s}});
        for (int i = 0; i < 4; ++i) {
            m_cloud->hosted.addRow(u"dictation_logs"_s,
                             {{u"id"_s, u"row-old-%1"_s.arg(i)}, {u"raw_text"_s, u"older %1"_s.arg(i)},
                              {u"cleanup_level"_s, u"standard"_s}, {u"stt_provider"_s, u"whisper-local"_s},
                              {u"created_at"_s, u"2026-01-04T10:00:0%1+00:00"_s.arg(3 - i)}});
        }

        signInAndStartUp(); // the start-up loads the first page
        QCoro::waitFor(h->state->loadRecentDictationLogs());

        const QList<DictationLog> &first = h->state->recentDictationLogs();
        QCOMPARE(first.size(), 5);
        QCOMPARE(h->state->hasMoreLogs(), true);
        QCOMPARE(h->state->logOffset(), 5);
        QStringList ids;
        for (const DictationLog &log : first)
            ids << log.id;
        QCOMPARE(ids, (QStringList{u"row-full"_s, u"row-nulls"_s, u"row-sparse"_s, u"row-old-0"_s, u"row-old-1"_s}));

        const DictationLog &full = first.at(0);
        QCOMPARE(full.rawText, u"so send it today"_s);
        QCOMPARE(full.cleanedText, std::optional<QString>(u"Send it today."_s));
        QCOMPARE(full.cleanupLevel, u"polished"_s);
        QCOMPARE(full.sttProvider, std::optional<QString>(u"groq"_s));
        QCOMPARE(full.sttMs, std::optional<qint64>(310));
        QCOMPARE(full.cleanupMs, std::optional<qint64>(420));
        QCOMPARE(full.totalMs, std::optional<qint64>(1250));
        QCOMPARE(full.appContext, std::optional<QString>(u"email"_s));
        QCOMPARE(full.audioUrl, std::optional<QString>(audioUrl));
        QCOMPARE(full.appVersion, std::optional<QString>(u"1.4.0"_s));
        QCOMPARE(full.audioDurationS, std::optional<double>(2.5));
        QCOMPARE(full.costUnits, std::optional<qint64>(42));
        QCOMPARE(full.sttCostUnits, std::optional<qint64>(30));
        QCOMPARE(full.cleanupCostUnits, std::optional<qint64>(12));
        QCOMPARE(full.createdAt, u"2026-01-05T08:59:59+00:00"_s);

        for (const DictationLog &bare : {first.at(1), first.at(2)}) {
            QVERIFY(!bare.cleanedText && !bare.sttProvider && !bare.sttMs && !bare.cleanupMs && !bare.totalMs);
            QVERIFY(!bare.appContext && !bare.audioUrl && !bare.appVersion && !bare.audioDurationS);
            QVERIFY(!bare.costUnits && !bare.sttCostUnits && !bare.cleanupCostUnits);
        }
        QCOMPARE(first.at(1).createdAt, u"2026-01-05T08:59:58.25+00:00"_s);
        QCOMPARE(first.at(2).createdAt, u"2026-01-05T08:59:57+00:00"_s);

        // "Show More": the next page is appended in one change and ends the paging.
        QSignalSpy listChanges(h->state.get(), &AppState::recentDictationLogsChanged);
        QCoro::waitFor(h->state->loadMoreDictationLogs());
        QCOMPARE(listChanges.count(), 1);
        const auto reads = m_cloud->server.requests(u"GET"_s, u"/rest/v1/dictation_logs"_s);
        QCOMPARE(reads.last().query.value(u"offset"_s), u"5"_s);
        QCOMPARE(reads.last().query.value(u"limit"_s), u"5"_s);
        QCOMPARE(bearer(reads.last()), accessToken());
        const QList<DictationLog> &all = h->state->recentDictationLogs();
        QCOMPARE(all.size(), 7);
        QCOMPARE(all.at(5).id, u"row-old-2"_s);
        QCOMPARE(all.at(6).id, u"row-old-3"_s);
        QCOMPARE(all.at(6).sttProvider, std::optional<QString>(u"whisper-local"_s));
        QCOMPARE(all.at(6).createdAt, u"2026-01-04T10:00:00+00:00"_s);
        QCOMPARE(h->state->hasMoreLogs(), false);
        QCOMPARE(h->state->logOffset(), 7);

        // With the paging ended, "Show More" asks for nothing.
        QCoro::waitFor(h->state->loadMoreDictationLogs());
        QCOMPARE(m_cloud->server.requests(u"GET"_s, u"/rest/v1/dictation_logs"_s).size(), reads.size());
    }
};

QTEST_GUILESS_MAIN(CloudRoadEndToEndTest)
#include "CloudRoadEndToEnd.moc"
