// The meeting log against a loopback hosted backend (REST tables and storage as the real ones answer): the
// audio, the row and the segments of one meeting, the list read back, and the record's display texts.
#include "meetings/MeetingLogger.h"

#include "FakeHttpServer.h"
#include "HostedBackendFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TranscriptionResult = MeetingTranscriptionService::TranscriptionResult;

namespace {

const QString kUserId = u"5b2d1c9e-7f3a-4e61-9d2b-8a4c6e0f1b37"_s;
const QString kMeetingID = u"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"_s;
const QDateTime kStart(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

QJsonObject segment(const QString &speaker, QJsonValue startMs, QJsonValue endMs, QJsonValue index)
{
    QJsonObject object{{u"speaker"_s, speaker}, {u"start_ms"_s, startMs}, {u"text"_s, QString(u"words of "_s + speaker)}};
    if (!endMs.isUndefined())
        object.insert(u"end_ms"_s, endMs);
    if (!index.isUndefined())
        object.insert(u"segment_index"_s, index);
    return object;
}

TranscriptionResult transcription(QList<QJsonObject> segments)
{
    return TranscriptionResult{u"assemblyai"_s, u"Hello there."_s, std::move(segments), {u"A"_s, u"B"_s}, 91.0, 2150};
}

} // namespace

class MeetingLogTest : public QObject
{
    Q_OBJECT

private:
    std::optional<HostedBackendFixture> m_backend;

    void logMeeting(std::optional<QByteArray> audio, std::optional<TranscriptionResult> result,
                    double duration = 90.7, const QString &userId = kUserId)
    {
        const qint64 size = audio ? audio->size() : 0;
        QCoro::waitFor(MeetingLogger::logMeeting(std::move(audio), userId, kMeetingID,
                                                 m_backend->server.baseUrlString(), u"token-1"_s,
                                                 m_backend->hosted.publicKey(), size, std::move(result), kStart,
                                                 duration, u"1.4.0"_s));
    }
    [[nodiscard]] QList<FakeHttpServer::Request> requestsTo(const QString &prefix) const
    {
        QList<FakeHttpServer::Request> matching;
        for (const auto &request : m_backend->server.requests())
            if (request.path.startsWith(prefix))
                matching.append(request);
        return matching;
    }
    [[nodiscard]] QString logged() const { return m_backend->log.texts(u"MeetingLogger"_s).join(u'\n'); }
    [[nodiscard]] QJsonObject onlyMeetingRow() const
    {
        const QList<QJsonObject> rows = m_backend->hosted.rows(u"meetings"_s);
        return rows.size() == 1 ? rows.first() : QJsonObject();
    }

private Q_SLOTS:
    void init() { m_backend.emplace(); }
    void cleanup() { m_backend.reset(); }

    void storesAudioRowAndSegments()
    {
        const QByteArray audio(5000, 'a');
        logMeeting(audio, transcription({segment(u"A"_s, 0, 1400, 0), segment(u"B"_s, 1600, 1500.5, 1),
                                         segment(u"C"_s, 1500.5, 2000, 2), segment(u"D"_s, 2100, 2500, {})}));

        const QString objectPath = u"meeting-audio/"_s + kUserId + u'/' + kMeetingID + u"/recording.m4a"_s;
        QCOMPARE(m_backend->hosted.object(objectPath), std::optional(audio));
        QCOMPARE(requestsTo(u"/storage/"_s).first().header(u"content-type"_s), u"audio/mp4"_s);

        const QJsonObject row = onlyMeetingRow();
        const QJsonObject expected{
            {u"id"_s, kMeetingID},
            {u"user_id"_s, kUserId},
            {u"status"_s, u"completed"_s},
            {u"started_at"_s, u"2026-03-01T10:00:00Z"_s},
            {u"ended_at"_s, u"2026-03-01T10:01:30Z"_s}, // whole seconds of 90.7
            {u"duration_s"_s, 90.7},
            {u"audio_size_bytes"_s, 5000},
            {u"audio_format"_s, u"m4a"_s},
            {u"app_version"_s, u"1.4.0"_s},
            {u"source"_s, u"app"_s},
            {u"audio_url"_s, QString(m_backend->server.baseUrlString() + u"/storage/v1/object/"_s + objectPath)},
            {u"stt_provider"_s, u"assemblyai"_s},
            {u"transcription_ms"_s, 2150},
            {u"transcript_text"_s, u"Hello there."_s},
        };
        QJsonObject stored = row;
        stored.remove(u"created_at"_s);
        QCOMPARE(stored, expected);

        // Only the first two segments have every required key as an integer; the second loses its
        // fractional end.
        const QList<QJsonObject> segments = m_backend->hosted.rows(u"meeting_segments"_s);
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments.at(0).value(u"end_ms"_s).toInt(), 1400);
        QCOMPARE(segments.at(0).value(u"meeting_id"_s).toString(), kMeetingID);
        QCOMPARE(segments.at(0).value(u"user_id"_s).toString(), kUserId);
        QVERIFY(!segments.at(1).contains(u"end_ms"_s));
        QCOMPARE(segments.at(1).value(u"speaker"_s).toString(), u"B"_s);
        QVERIFY(logged().contains(u"Meeting audio uploaded: 4KB"_s));
        QVERIFY(logged().contains(u"Meeting logged: "_s + kMeetingID + u" (91s, 2 speakers)"_s));
        QVERIFY(logged().contains(u"Meeting segments saved: 2 segments"_s));
    }

    void meetingsWithoutPartsOfTheirStory_data()
    {
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<int>("uploadStatus"); // 0: as the storage answers
        QTest::addColumn<std::optional<TranscriptionResult>>("result");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QStringList>("absentKeys");
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<QByteArray>>("segmentsBody"); // none: no request
        QTest::addColumn<QString>("logLine");
        const QStringList transcriptKeys{u"stt_provider"_s, u"transcription_ms"_s, u"transcript_text"_s};
        QTest::newRow("no audio: no upload, size 0")
            << false << 0 << std::optional(transcription({})) << kUserId << QStringList{u"audio_url"_s}
            << u"completed"_s << std::optional<QByteArray>() << QString();
        QTest::newRow("upload refused: the row goes without the audio")
            << true << 403 << std::optional(transcription({})) << kUserId << QStringList{u"audio_url"_s}
            << u"completed"_s << std::optional<QByteArray>() << u"Meeting audio upload failed: HTTP 403"_s;
        QTest::newRow("no transcription: pending, no transcript keys, no segments")
            << true << 0 << std::optional<TranscriptionResult>() << kUserId << transcriptKeys
            << u"pending_transcript"_s << std::optional<QByteArray>() << u"(91s, 0 speakers)"_s;
        QTest::newRow("no usable segment: an empty array still goes")
            << true << 0 << std::optional(transcription({segment(u"A"_s, 0, 10, {})})) << kUserId << QStringList()
            << u"completed"_s << std::optional(QByteArray("[]")) << u"Meeting segments saved: 0 segments"_s;
        QTest::newRow("a subject that is no user id never names a storage folder")
            << true << 0 << std::optional(transcription({})) << u"../other-user"_s << QStringList{u"audio_url"_s}
            << u"completed"_s << std::optional<QByteArray>() << u"Meeting audio not uploaded"_s;
    }

    void meetingsWithoutPartsOfTheirStory()
    {
        QFETCH(bool, withAudio);
        QFETCH(int, uploadStatus);
        QFETCH(std::optional<TranscriptionResult>, result);
        QFETCH(QString, userId);
        QFETCH(QStringList, absentKeys);
        QFETCH(QString, status);
        QFETCH(std::optional<QByteArray>, segmentsBody);
        QFETCH(QString, logLine);
        if (uploadStatus)
            m_backend->hosted.answerNext(u"/storage/"_s,
                                         FakeHttpServer::Response{uploadStatus,
                                                                  R"({"statusCode":"403","error":"Unauthorized"})",
                                                                  u"application/json"_s, {}, {}});
        logMeeting(withAudio ? std::optional(QByteArray(100, 'a')) : std::nullopt, result, 90.7, userId);

        QCOMPARE(requestsTo(u"/storage/"_s).size(), (withAudio && userId == kUserId) ? 1 : 0);
        QVERIFY(m_backend->hosted.objectNames().isEmpty() || uploadStatus == 0);
        const QJsonObject row = onlyMeetingRow();
        QCOMPARE(row.value(u"status"_s).toString(), status);
        QCOMPARE(row.value(u"audio_size_bytes"_s).toInt(), withAudio ? 100 : 0);
        for (const QString &key : absentKeys)
            QVERIFY2(!row.contains(key), qPrintable(key));
        const QList<FakeHttpServer::Request> segments = requestsTo(u"/rest/v1/meeting_segments"_s);
        QCOMPARE(segments.size(), segmentsBody ? 1 : 0);
        if (segmentsBody)
            QCOMPARE(segments.first().body, *segmentsBody);
        if (!logLine.isEmpty())
            QVERIFY2(logged().contains(logLine), qPrintable(logged()));
    }

    // A refused row (here the same meeting a second time) is logged, and its segments still go.
    void refusedRowIsLoggedAndTheSegmentsStillGo()
    {
        logMeeting(std::nullopt, std::nullopt);
        logMeeting(std::nullopt, transcription({segment(u"A"_s, 0, 10, 0)}));
        QVERIFY(logged().contains(u"Meeting log failed: HTTP 409"_s));
        QCOMPARE(m_backend->hosted.rows(u"meetings"_s).size(), 1);
        QCOMPARE(m_backend->hosted.rows(u"meeting_segments"_s).size(), 1);
    }

    void damagedDurationsStayInRange_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("endedAt");
        QTest::addColumn<QString>("text");
        QTest::newRow("59.9 s") << 59.9 << u"2026-03-01T10:00:59Z"_s << u"59s"_s;
        QTest::newRow("one minute") << 60.0 << u"2026-03-01T10:01:00Z"_s << u"1m 0s"_s;
        QTest::newRow("no hours") << 3725.0 << u"2026-03-01T11:02:05Z"_s << u"62m 5s"_s;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"2026-03-01T10:00:00Z"_s << u"0s"_s;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << u"2026-03-01T10:00:00Z"_s << u"0s"_s;
        QTest::newRow("beyond any integer") << 1e300 << u"2126-"_s << u"52704000m 0s"_s;
    }

    void damagedDurationsStayInRange()
    {
        QFETCH(double, duration);
        QFETCH(QString, endedAt);
        QFETCH(QString, text);
        MeetingRecord record;
        record.durationS = duration;
        QCOMPARE(record.durationText(), text);
        logMeeting(std::nullopt, std::nullopt, duration);
        QVERIFY2(onlyMeetingRow().value(u"ended_at"_s).toString().startsWith(endedAt),
                 qPrintable(onlyMeetingRow().value(u"ended_at"_s).toString()));
    }

    void listsTheNewestFiftyInTheServersOrder()
    {
        for (int minute = 0; minute < 60; ++minute) {
            m_backend->hosted.addRow(u"meetings"_s, {{u"id"_s, u"m%1"_s.arg(minute, 2, 10, QLatin1Char('0'))},
                                                     {u"user_id"_s, kUserId},
                                                     {u"status"_s, u"completed"_s},
                                                     {u"started_at"_s, u"2026-03-01T10:%1:00+00:00"_s.arg(
                                                                           minute, 2, 10, QLatin1Char('0'))},
                                                     {u"duration_s"_s, 61.5},
                                                     {u"transcription_ms"_s, 900},
                                                     {u"created_at"_s, u"2026-03-01T12:00:00+00:00"_s}});
        }
        const QList<MeetingRecord> meetings = QCoro::waitFor(MeetingLogger::fetchMeetings(u"token-1"_s));
        QCOMPARE(meetings.size(), 50);
        QCOMPARE(meetings.first().id, u"m59"_s);
        QCOMPARE(meetings.last().id, u"m10"_s);
        QCOMPARE(meetings.first().startedAt, QDateTime(QDate(2026, 3, 1), QTime(10, 59), Qt::UTC));
        QCOMPARE(meetings.first().durationS, 61.5);
        QCOMPARE(meetings.first().transcriptionMs, std::optional<qint64>(900));
        QVERIFY(!meetings.first().title);
        const FakeHttpServer::Request request = requestsTo(u"/rest/v1/meetings"_s).first();
        QCOMPARE(request.query.value(u"order"_s), u"started_at.desc"_s);
        QCOMPARE(request.query.value(u"limit"_s), u"50"_s);
        QCOMPARE(request.header(u"apikey"_s), m_backend->hosted.publicKey());
    }

    void listFailuresGiveAnEmptyList()
    {
        m_backend->hosted.answerNext(u"/rest/v1/meetings"_s, FakeHttpServer::Response{401, R"({"code":"PGRST303"})",
                                                                                       u"application/json"_s, {}, {}});
        QVERIFY(QCoro::waitFor(MeetingLogger::fetchMeetings(u"token-1"_s)).isEmpty());
        qputenv("SUPABASE_URL", FakeHttpServer::refusingUrl().toString().toUtf8());
        QVERIFY(QCoro::waitFor(MeetingLogger::fetchMeetings(u"token-1"_s)).isEmpty());
        QVERIFY(logged().contains(u"Fetch meetings failed: "_s));
        qunsetenv("SUPABASE_URL");
        QVERIFY(QCoro::waitFor(MeetingLogger::fetchMeetings(u"token-1"_s)).isEmpty());
    }

    void rowsAreReadByTheirRules_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("startIsNow");
        QTest::newRow("fractional seconds read as now")
            << QByteArray(R"([{"id":"a","status":"completed","started_at":"2026-03-01T10:00:00.250+00:00"}])")
            << QStringList{u"a"_s} << true;
        QTest::newRow("not a date reads as now")
            << QByteArray(R"([{"id":"a","status":"completed","started_at":"yesterday"}])") << QStringList{u"a"_s} << true;
        QTest::newRow("a row without status is dropped, the others kept")
            << QByteArray(R"([{"id":"a","started_at":"2026-03-01T10:00:00Z"},)"
                          R"({"id":"b","status":"pending_transcript","started_at":"2026-03-01T10:00:00Z","title":null}])")
            << QStringList{u"b"_s} << false;
        QTest::newRow("one element that is not an object spoils the page")
            << QByteArray(R"([{"id":"a","status":"completed","started_at":"2026-03-01T10:00:00Z"},7])")
            << QStringList() << false;
        QTest::newRow("an object is not a page") << QByteArray(R"({"id":"a"})") << QStringList() << false;
    }

    void rowsAreReadByTheirRules()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, ids);
        QFETCH(bool, startIsNow);
        const QDateTime now(QDate(2026, 5, 5), QTime(8, 0), Qt::UTC);
        const QList<MeetingRecord> meetings = MeetingLogger::decodeMeetings(page, now);
        QStringList read;
        for (const MeetingRecord &meeting : meetings)
            read.append(meeting.id);
        QCOMPARE(read, ids);
        if (!meetings.isEmpty())
            QCOMPARE(meetings.first().startedAt == now, startIsNow);
    }

    void displayTitle()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        MeetingRecord record;
        record.startedAt = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::LocalTime).toUTC();
        QCOMPARE(record.displayTitle(), u"Meeting Mar 1, 2025, 2:05 PM"_s);
        record.title = QString();
        QCOMPARE(record.displayTitle(), QString());
        record.title = u"Standup"_s;
        QCOMPARE(record.displayTitle(), u"Standup"_s);
    }

    void userIdFromAccessToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<QString>>("userId");
        // "?>?" encodes to base64 with "+" and "/", which base64url writes as "-" and "_".
        const QString tricky = base64Url(R"({"sub":"u-1","x":"?>?~~~"})");
        QVERIFY(tricky.contains(u'-') || tricky.contains(u'_'));
        QTest::newRow("payload with - and _") << (u"h."_s + tricky + u".s"_s) << std::optional(u"u-1"_s);
        QTest::newRow("two pieces are enough") << (u"h."_s + tricky) << std::optional(u"u-1"_s);
        QTest::newRow("empty pieces are dropped") << (u"..h..."_s + tricky) << std::optional(u"u-1"_s);
        QTest::newRow("no dot") << u"just-a-token"_s << std::optional<QString>();
        QTest::newRow("sub is a number") << (u"h."_s + base64Url(R"({"sub":42})") + u".s"_s) << std::optional<QString>();
        QTest::newRow("payload is not JSON") << (u"h."_s + base64Url("not json") + u".s"_s) << std::optional<QString>();
        QTest::newRow("payload is not base64") << u"h.***.s"_s << std::optional<QString>();
    }

    void userIdFromAccessToken()
    {
        QFETCH(QString, token);
        QFETCH(std::optional<QString>, userId);
        QCOMPARE(MeetingLogger::userIdFromAccessToken(token), userId);
    }
};

QTEST_GUILESS_MAIN(MeetingLogTest)
#include "MeetingLog.moc"
