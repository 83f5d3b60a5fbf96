#include "services/DictationLogger.h"
#include "services/UserId.h"

#include "FakeHttpServer.h"
#include "HostedBackendFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpServer::Response)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

enum class Peer { Fake, Refusing };

FakeHttpServer::Response answer(int status, QByteArray body, std::chrono::milliseconds delay = 0ms)
{
    return FakeHttpServer::Response{status, std::move(body), u"application/json"_s, {}, delay};
}

const DictationLoggerTimeouts kShort{300ms, 300ms, 300ms};
const QString kUserId = u"6f1c2d3e-0000-4000-8000-000000000001"_s;

QString tokenWithPayload(const QByteArray &payload)
{
    return base64Url(R"({"alg":"HS256","typ":"JWT"})") + u'.' + base64Url(payload) + u".c2lnbmF0dXJl"_s;
}

QJsonObject fullRow(int n)
{
    return QJsonObject{{u"id"_s, u"row-%1"_s.arg(n)},
                       {u"raw_text"_s, u"raw %1"_s.arg(n)},
                       {u"cleaned_text"_s, u"Cleaned %1."_s.arg(n)},
                       {u"cleanup_level"_s, u"standard"_s},
                       {u"stt_provider"_s, u"groq"_s},
                       {u"stt_ms"_s, 310},
                       {u"cleanup_ms"_s, 420},
                       {u"total_ms"_s, 900},
                       {u"app_context"_s, u"chat"_s},
                       {u"audio_url"_s, u"https://x/storage/v1/object/dictation-audio/u/%1.wav"_s.arg(n)},
                       {u"app_version"_s, u"1.2.0"_s},
                       {u"audio_duration_s"_s, 2.5},
                       {u"cost_units"_s, 42},
                       {u"stt_cost_units"_s, 30},
                       {u"cleanup_cost_units"_s, 12},
                       {u"user_id"_s, kUserId},
                       {u"created_at"_s, u"2026-01-01T09:30:%1.5+00:00"_s.arg(n, 2, 10, QLatin1Char('0'))}};
}

// A row as an offline dictation leaves it: the optional columns null, a timestamp without a fraction.
QJsonObject sparseRow(int n)
{
    QJsonObject row{{u"id"_s, u"row-%1"_s.arg(n)}, {u"raw_text"_s, u"raw %1"_s.arg(n)},
                    {u"cleanup_level"_s, u"light"_s},
                    {u"created_at"_s, u"2026-01-01T09:30:%1+00:00"_s.arg(n, 2, 10, QLatin1Char('0'))}};
    for (const QString &column : {u"cleaned_text"_s, u"stt_provider"_s, u"stt_ms"_s, u"cleanup_ms"_s, u"total_ms"_s,
                                  u"app_context"_s, u"audio_url"_s, u"app_version"_s, u"audio_duration_s"_s,
                                  u"cost_units"_s, u"stt_cost_units"_s, u"cleanup_cost_units"_s})
        row.insert(column, QJsonValue::Null);
    return row;
}

} // namespace

class DictationLoggerTest : public QObject
{
    Q_OBJECT

private:
    std::optional<HostedBackendFixture> m_backend;

    QString baseUrl(Peer peer = Peer::Fake) const
    {
        return peer == Peer::Fake ? m_backend->server.baseUrlString() : FakeHttpServer::refusingUrl().toString();
    }

    QString loggedText() const { return m_backend->log.texts(u"DictationLogger"_s).join(u'\n'); }

    void logWithAudio(const QString &objectName, DictationLogDetails details = {}, Peer peer = Peer::Fake,
                      const QString &token = u"token-1"_s)
    {
        QCoro::waitFor(DictationLogger::logDictationWithAudio(
            objectName, baseUrl(peer), token, m_backend->hosted.publicKey(), QByteArray(3000, 'w'), 3000, u"raw"_s,
            u"standard"_s, kUserId, u"1.2.0"_s, details, kShort));
    }

private Q_SLOTS:
    void init() { m_backend.emplace(); }
    void cleanup() { m_backend.reset(); }

    void rowWithoutAudio()
    {
        QCoro::waitFor(DictationLogger::logDictation(baseUrl(), u"raw"_s, u"light"_s, u"1.2.0"_s, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, u"token-1"_s,
                                                     m_backend->hosted.publicKey(), kShort));
        QCOMPARE(m_backend->hosted.rows(u"dictation_logs"_s).size(), 1);
        const auto request = m_backend->server.requests().first();
        QCOMPARE(request.path, u"/rest/v1/dictation_logs"_s);
        QCOMPARE(request.header(u"authorization"_s), u"Bearer token-1"_s);
        QCOMPARE(request.header(u"apikey"_s), m_backend->hosted.publicKey());
        QCOMPARE(request.header(u"content-type"_s), u"application/json"_s);
        QVERIFY(request.header(u"prefer"_s).isEmpty());
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 (QJsonObject{{u"raw_text"_s, u"raw"_s}, {u"cleanup_level"_s, u"light"_s}, {u"source"_s, u"app"_s},
                              {u"app_version"_s, u"1.2.0"_s}}));
        QVERIFY(loggedText().contains(u"Dictation logged v1.2.0 (level=light, stt=unknown)"_s));

        m_backend->server.clearRequests();
        QCoro::waitFor(DictationLogger::logDictation(baseUrl(), u"raw"_s, u"light"_s, u"1.2.0"_s, kUserId,
                                                     u"Raw."_s, u"whisper-local"_s, qint64(0), qint64(5), qint64(9),
                                                     u"email"_s, std::nullopt, u"token-1"_s,
                                                     m_backend->hosted.publicKey(), kShort));
        QCOMPARE(QJsonDocument::fromJson(m_backend->server.requests().first().body).object(),
                 (QJsonObject{{u"raw_text"_s, u"raw"_s}, {u"cleanup_level"_s, u"light"_s}, {u"source"_s, u"app"_s},
                              {u"app_version"_s, u"1.2.0"_s}, {u"user_id"_s, kUserId}, {u"cleaned_text"_s, u"Raw."_s},
                              {u"stt_provider"_s, u"whisper-local"_s}, {u"stt_ms"_s, 0}, {u"cleanup_ms"_s, 5},
                              {u"total_ms"_s, 9}, {u"app_context"_s, u"email"_s}}));
    }

    void rowWithoutAudioFailures_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("expectedLog");
        QTest::newRow("500") << Peer::Fake << answer(500, QByteArray(4000, 'x')) << u"Dictation log failed: HTTP 500"_s;
        QTest::newRow("slower than the time-out") << Peer::Fake << answer(201, {}, 3s)
                                                  << u"Dictation log failed: The request timed out."_s;
        QTest::newRow("connection refused") << Peer::Refusing << answer(201, {})
                                            << u"Dictation log failed: Connection refused"_s;
    }
    void rowWithoutAudioFailures()
    {
        QFETCH(Peer, peer);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, expectedLog);
        m_backend->hosted.answerNext(u"/rest/v1/dictation_logs"_s, response);
        QCoro::waitFor(DictationLogger::logDictation(baseUrl(peer), u"raw"_s, u"light"_s, u"1.2.0"_s, {}, {}, {}, {},
                                                     {}, {}, {}, {}, u"token-1"_s, m_backend->hosted.publicKey(),
                                                     kShort));
        QCOMPARE(m_backend->log.texts(u"DictationLogger"_s), QStringList{expectedLog});
    }

    void rowWithAudio()
    {
        DictationLogDetails details;
        details.cleanedText = u"Raw."_s;
        details.costUnits = 0;
        details.fallbackReason = u"http_500"_s;
        details.audioDurationS = 2.5;
        logWithAudio(kUserId + u"/1767259800-0a1b2c3d.wav"_s, details);

        const QString objectKey = u"dictation-audio/"_s + kUserId + u"/1767259800-0a1b2c3d.wav"_s;
        QCOMPARE(m_backend->hosted.object(objectKey), QByteArray(3000, 'w'));
        const auto upload = m_backend->server.requests().first();
        QCOMPARE(upload.path, u"/storage/v1/object/"_s + objectKey);
        QCOMPARE(upload.header(u"content-type"_s), u"audio/wav"_s);
        QCOMPARE(upload.header(u"apikey"_s), m_backend->hosted.publicKey());
        QVERIFY(upload.header(u"x-upsert"_s).isEmpty());

        const auto rows = m_backend->hosted.rows(u"dictation_logs"_s);
        QCOMPARE(rows.size(), 1);
        QJsonObject row = rows.first();
        QVERIFY(row.contains(u"id"_s) && row.contains(u"created_at"_s));
        row.remove(u"id"_s);
        row.remove(u"created_at"_s);
        QCOMPARE(row, (QJsonObject{{u"raw_text"_s, u"raw"_s}, {u"cleanup_level"_s, u"standard"_s},
                                   {u"user_id"_s, kUserId}, {u"source"_s, u"app"_s}, {u"app_version"_s, u"1.2.0"_s},
                                   {u"audio_size_bytes"_s, 3000}, {u"cleaned_text"_s, u"Raw."_s},
                                   {u"audio_duration_s"_s, 2.5},
                                   {u"audio_url"_s,
                                    QString(m_backend->server.baseUrlString() + u"/storage/v1/object/"_s + objectKey)},
                                   {u"cost_units"_s, 0}, {u"fallback_reason"_s, u"http_500"_s}}));
        QCOMPARE(m_backend->log.texts(u"DictationLogger"_s),
                 (QStringList{u"Audio uploaded: 2KB → "_s + objectKey,
                              u"Dictation logged v1.2.0 with audio (level=standard, 2KB)"_s}));
    }

    void rowWithAudioFailures_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<std::optional<FakeHttpServer::Response>>("storageAnswer");
        QTest::addColumn<QStringList>("tokens"); // accepted by the hosted backend; empty: any
        QTest::addColumn<int>("expectedRows");
        QTest::addColumn<QStringList>("expectedLog");

        using OptResponse = std::optional<FakeHttpServer::Response>;
        const QString rowLogged = u"Dictation logged v1.2.0 with audio (level=standard, 2KB)"_s;
        QTest::newRow("storage 500, long body capped")
            << Peer::Fake << OptResponse(answer(500, QByteArray(5000, 'x'))) << QStringList() << 1
            << QStringList{u"Audio upload failed: HTTP 500 "_s + QString(1000, u'x'), rowLogged};
        QTest::newRow("storage 400 not UTF-8")
            << Peer::Fake << OptResponse(answer(400, QByteArray("\xff\xfe", 2))) << QStringList() << 1
            << QStringList{u"Audio upload failed: HTTP 400 no body"_s, rowLogged};
        QTest::newRow("upload slower than the time-out")
            << Peer::Fake << OptResponse(answer(200, "{}", 3s)) << QStringList() << 1
            << QStringList{u"Audio upload failed: The request timed out."_s, rowLogged};
        QTest::newRow("expired token: both refused")
            << Peer::Fake << OptResponse() << QStringList{u"fresh"_s} << 0
            << QStringList{u"Audio upload failed: HTTP 400 {\"statusCode\":\"403\",\"error\":\"Unauthorized\","
                           u"\"message\":\"\\\"exp\\\" claim timestamp check failed\",\"code\":\"AccessDenied\"}"_s,
                           u"Dictation log failed: HTTP 401"_s};
        QTest::newRow("connection refused")
            << Peer::Refusing << OptResponse() << QStringList() << 0
            << QStringList{u"Audio upload failed: Connection refused"_s, u"Dictation log failed: Connection refused"_s};
    }
    void rowWithAudioFailures()
    {
        QFETCH(Peer, peer);
        QFETCH(std::optional<FakeHttpServer::Response>, storageAnswer);
        QFETCH(QStringList, tokens);
        QFETCH(int, expectedRows);
        QFETCH(QStringList, expectedLog);
        if (storageAnswer)
            m_backend->hosted.answerNext(u"/storage/v1/object/"_s, *storageAnswer);
        if (!tokens.isEmpty())
            m_backend->hosted.acceptOnlyTokens(tokens);

        logWithAudio(kUserId + u"/1.wav"_s, {}, peer);
        QCOMPARE(m_backend->log.texts(u"DictationLogger"_s), expectedLog);
        const auto rows = m_backend->hosted.rows(u"dictation_logs"_s);
        QCOMPARE(rows.size(), expectedRows);
        for (const QJsonObject &row : rows)
            QVERIFY(!row.contains(u"audio_url"_s));
    }

    void twoDictationsInOneSecondKeepBothRecordings()
    {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1767259800, Qt::UTC);
        const QString first = DictationLogger::audioObjectName(kUserId, now);
        const QString second = DictationLogger::audioObjectName(kUserId, now);
        QVERIFY(first != second);
        static const QRegularExpression shape(u"^%1/1767259800-[0-9a-f]{8}\\.wav$"_s.arg(kUserId));
        QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));

        logWithAudio(first);
        logWithAudio(second);
        QCOMPARE(m_backend->hosted.objectNames().size(), 2);
        const auto rows = m_backend->hosted.rows(u"dictation_logs"_s);
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.at(0).value(u"audio_url"_s).toString().endsWith(first));
        QVERIFY(rows.at(1).value(u"audio_url"_s).toString().endsWith(second));

        // The storage refuses a name it holds already: a shared name would lose the second recording.
        m_backend->log.clear();
        logWithAudio(first);
        QVERIFY(loggedText().contains(u"Audio upload failed: HTTP 400 "_s));
        QVERIFY(loggedText().contains(u"\"statusCode\":\"409\""_s));
    }

    void invalidUrlsSendNothing()
    {
        logWithAudio(u"a b/\u0000.wav"_s);
        QCoro::waitFor(DictationLogger::logDictation(u"no url"_s, u"raw"_s, u"light"_s, u"1"_s, {}, {}, {}, {}, {}, {},
                                                     {}, {}, u"t"_s, u"k"_s, kShort));
        QCOMPARE(m_backend->server.requestCount(), 0);
        QVERIFY(m_backend->log.texts(u"DictationLogger"_s).isEmpty());
    }

    void firstPageAndShowMore()
    {
        // Seven rows, oldest first; the odd ones as an offline dictation leaves them.
        for (int n = 1; n <= 7; ++n)
            m_backend->hosted.addRow(u"dictation_logs"_s, n % 2 ? sparseRow(n) : fullRow(n));

        const auto first = QCoro::waitFor(DictationLogger::fetchDictationLogs(5, 0, u"token-1"_s, kShort));
        QVERIFY(first);
        QCOMPARE(first->size(), 5);
        QCOMPARE(first->at(0).id, u"row-7"_s);
        QCOMPARE(first->at(4).id, u"row-3"_s);
        QVERIFY(loggedText().contains(u"Fetched 5 dictation logs (offset=0)"_s));

        const DictationLog &sparse = first->at(0);
        QCOMPARE(sparse.rawText, u"raw 7"_s);
        QCOMPARE(sparse.cleanupLevel, u"light"_s);
        QCOMPARE(sparse.createdAt, u"2026-01-01T09:30:07+00:00"_s);
        QVERIFY(!sparse.cleanedText && !sparse.sttProvider && !sparse.sttMs && !sparse.cleanupMs && !sparse.totalMs);
        QVERIFY(!sparse.appContext && !sparse.audioUrl && !sparse.appVersion && !sparse.audioDurationS);
        QVERIFY(!sparse.costUnits && !sparse.sttCostUnits && !sparse.cleanupCostUnits);

        const DictationLog &full = first->at(1);
        QCOMPARE(full.id, u"row-6"_s);
        QCOMPARE(full.cleanedText, u"Cleaned 6."_s);
        QCOMPARE(full.sttProvider, u"groq"_s);
        QCOMPARE(full.sttMs, 310);
        QCOMPARE(full.cleanupMs, 420);
        QCOMPARE(full.totalMs, 900);
        QCOMPARE(full.appContext, u"chat"_s);
        QCOMPARE(full.audioUrl, u"https://x/storage/v1/object/dictation-audio/u/6.wav"_s);
        QCOMPARE(full.appVersion, u"1.2.0"_s);
        QCOMPARE(full.audioDurationS, 2.5);
        QCOMPARE(full.costUnits, 42);
        QCOMPARE(full.sttCostUnits, 30);
        QCOMPARE(full.cleanupCostUnits, 12);
        QCOMPARE(full.createdAt, u"2026-01-01T09:30:06.5+00:00"_s);

        const auto request = m_backend->server.requests().first();
        QCOMPARE(request.method, u"GET"_s);
        QCOMPARE(request.query.value(u"select"_s),
                 u"id,raw_text,cleaned_text,cleanup_level,stt_provider,stt_ms,cleanup_ms,total_ms,app_context,"
                 u"audio_url,app_version,audio_duration_s,cost_units,stt_cost_units,cleanup_cost_units,created_at"_s);
        QCOMPARE(request.query.value(u"order"_s), u"created_at.desc"_s);
        QCOMPARE(request.query.value(u"limit"_s), u"5"_s);
        QCOMPARE(request.query.value(u"offset"_s), u"0"_s);
        QCOMPARE(request.header(u"accept"_s), u"application/json"_s);
        QCOMPARE(request.header(u"apikey"_s), m_backend->hosted.publicKey());
        QCOMPARE(request.header(u"authorization"_s), u"Bearer token-1"_s);

        const auto more = QCoro::waitFor(DictationLogger::fetchDictationLogs(5, 5, u"token-1"_s, kShort));
        QVERIFY(more);
        QCOMPARE(more->size(), 2);
        QCOMPARE(more->at(0).id, u"row-2"_s);
        QCOMPARE(more->at(1).id, u"row-1"_s);
        QVERIFY(loggedText().contains(u"Fetched 2 dictation logs (offset=5)"_s));

        const auto past = QCoro::waitFor(DictationLogger::fetchDictationLogs(5, 10, u"token-1"_s, kShort));
        QVERIFY(past);
        QVERIFY(past->isEmpty());
    }

    void decodePage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("expectedRows"); // -1: the page fails

        const QByteArray minimal = R"({"id":"a","raw_text":"r","cleanup_level":"light","created_at":"2026-01-01T09:30:12+00:00")";
        QTest::newRow("empty page") << QByteArray("[]") << 0;
        QTest::newRow("optional columns missing, unknown ones ignored") << "[" + minimal + R"(,"colour":1}])" << 1;
        QTest::newRow("integral number in an Int column") << "[" + minimal + R"(,"stt_ms":12.0}])" << 1;
        QTest::newRow("fraction in an Int column") << "[" + minimal + R"(,"stt_ms":12.5}])" << -1;
        QTest::newRow("id is a number")
            << QByteArray(R"([{"id":5,"raw_text":"r","cleanup_level":"light","created_at":"2026-01-01T09:30:12+00:00"}])")
            << -1;
        QTest::newRow("created_at null")
            << QByteArray(R"([{"id":"a","raw_text":"r","cleanup_level":"light","created_at":null}])") << -1;
        QTest::newRow("raw_text missing")
            << QByteArray(R"([{"id":"a","cleanup_level":"light","created_at":"2026-01-01T09:30:12+00:00"}])") << -1;
        QTest::newRow("text column holds a number") << "[" + minimal + R"(,"app_context":3}])" << -1;
        QTest::newRow("one bad row fails the page") << "[" + minimal + "}, 7]" << -1;
        QTest::newRow("an object, not an array") << minimal + "}" << -1;
        QTest::newRow("malformed JSON") << QByteArray("[{\"id\":") << -1;
    }
    void decodePage()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, expectedRows);
        QString error;
        const auto rows = DictationLogger::decodeDictationLogs(json, &error);
        QCOMPARE(rows ? int(rows->size()) : -1, expectedRows);
        QCOMPARE(error.isEmpty(), expectedRows >= 0);
    }

    void fetchFailures_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("expectedLog");
        QTest::newRow("expired token") << Peer::Fake
                                       << answer(401, R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})")
                                       << u"Fetch dictation logs failed: HTTP 401"_s;
        QTest::newRow("malformed JSON") << Peer::Fake << answer(200, "[{")
                                        << u"Fetch dictation logs failed: The data couldn’t be read"_s;
        QTest::newRow("slower than the time-out") << Peer::Fake << answer(200, "[]", 3s)
                                                  << u"Fetch dictation logs failed: The request timed out."_s;
        QTest::newRow("connection refused") << Peer::Refusing << answer(200, "[]")
                                            << u"Fetch dictation logs failed: Connection refused"_s;
    }
    void fetchFailures()
    {
        QFETCH(Peer, peer);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, expectedLog);
        m_backend->hosted.answerNext(u"/rest/v1/dictation_logs"_s, response);
        qputenv("SUPABASE_URL", baseUrl(peer).toUtf8());
        QVERIFY(!QCoro::waitFor(DictationLogger::fetchDictationLogs(5, 0, u"token-1"_s, kShort)));
        QVERIFY2(loggedText().startsWith(expectedLog), qPrintable(loggedText()));
    }

    void fetchNeedsConfigurationAndToken()
    {
        QVERIFY(!QCoro::waitFor(DictationLogger::fetchDictationLogs(5, 0, QString(), kShort)));
        qunsetenv("SUPABASE_ANON_KEY");
        QVERIFY(!QCoro::waitFor(DictationLogger::fetchDictationLogs(5, 0, u"token-1"_s, kShort)));
        QCOMPARE(m_backend->log.texts(u"DictationLogger"_s),
                 QStringList(2, u"Cannot fetch dictation logs — missing Supabase credentials or access token"_s));
        QCOMPARE(m_backend->server.requestCount(), 0);
    }

    void userIdFromAccessToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<QString>>("expected");
        using Opt = std::optional<QString>;
        const QString good = tokenWithPayload(R"({"sub":"user-1","role":"authenticated"})");
        QTest::newRow("three pieces") << good << Opt(u"user-1"_s);
        QTest::newRow("an empty piece between two dots is dropped") << QString(good).replace(u"."_s, u".."_s) << Opt(u"user-1"_s);
        QTest::newRow("two pieces") << good.section(u'.', 0, 1) << Opt();
        QTest::newRow("four pieces") << good + u".x"_s << Opt();
        // 16 payload bytes make 22 base64url characters: two "=" must be appended.
        const QString padded = tokenWithPayload(R"({"sub":"abcdef"})");
        QCOMPARE(padded.section(u'.', 1, 1).size(), 22);
        QTest::newRow("payload of length 22 gets padding") << padded << Opt(u"abcdef"_s);
        // 18 bytes make 24 characters: no padding.
        QTest::newRow("payload of length 24") << tokenWithPayload(R"({"sub":"abcdefgh"})") << Opt(u"abcdefgh"_s);
        QTest::newRow("url-safe alphabet") << tokenWithPayload("{\"sub\":\"?\?>>\"}") << Opt(u"?\?>>"_s);
        QTest::newRow("sub is a number") << tokenWithPayload(R"({"sub":42})") << Opt();
        QTest::newRow("sub is empty") << tokenWithPayload(R"({"sub":""})") << Opt(QString());
        QTest::newRow("no sub") << tokenWithPayload(R"({"role":"anon"})") << Opt();
        QTest::newRow("top level is an array") << tokenWithPayload(R"(["sub"])") << Opt();
        QTest::newRow("payload not base64") << u"aGVhZA.%%%%.c2ln"_s << Opt();
        QTest::newRow("payload not JSON") << tokenWithPayload("not json") << Opt();
        QTest::newRow("empty") << QString() << Opt();
    }
    void userIdFromAccessToken()
    {
        QFETCH(QString, token);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(DictationLogger::userIdFromAccessToken(token), expected);
    }

    void userIdForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("lower case") << u"4f1c2b9e-5d3a-4b7c-8e21-0a9b8c7d6e5f"_s << true;
        QTest::newRow("upper case") << u"4F1C2B9E-5D3A-4B7C-8E21-0A9B8C7D6E5F"_s << true;
        QTest::newRow("in braces") << u"{4f1c2b9e-5d3a-4b7c-8e21-0a9b8c7d6e5f}"_s << false;
        QTest::newRow("without hyphens") << u"4f1c2b9e5d3a4b7c8e210a9b8c7d6e5f"_s << false;
        QTest::newRow("a path") << u"4f1c2b9e-5d3a-4b7c-8e21-0a9b8c7d/../"_s << false;
        QTest::newRow("a non-hex digit") << u"4f1c2b9e-5d3a-4b7c-8e21-0a9b8c7d6e5g"_s << false;
        QTest::newRow("a trailing newline") << u"4f1c2b9e-5d3a-4b7c-8e21-0a9b8c7d6e5\n"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void userIdForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(isUserId(text), expected);
    }
};

QTEST_GUILESS_MAIN(DictationLoggerTest)
#include "DictationLogger.moc"
