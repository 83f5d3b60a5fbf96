#include "meetings/MeetingLogger.h"

#include "core/Config.h"
#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/HttpExchange.h"
#include "services/UserId.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcMeetingLogger, "MeetingLogger")

namespace {

const QString kStoragePath = u"/storage/v1/object/"_s;
const QString kMeetingsPath = u"/rest/v1/meetings"_s;
const QString kSegmentsPath = u"/rest/v1/meeting_segments"_s;
const QString kListQuery = u"?select=id,title,status,started_at,duration_s,transcript_text,audio_url,stt_provider,"
                           u"transcription_ms&order=started_at.desc&limit=50"_s;

// The status of a rejected answer as the log lines print it: 0 when it was not an HTTP answer.
qint64 statusForLog(const HttpExchangeResult &answer)
{
    return answer.status.value_or(0);
}

QCoro::Task<HttpExchangeResult> post(QUrl url, std::chrono::milliseconds timeout, QString accessToken,
                                     QString publicKey, QByteArray contentType, QByteArray body)
{
    QNetworkRequest request = hostedRequest(url, timeout, accessToken, publicKey);
    request.setRawHeader("Content-Type", contentType);
    const CallNetwork network(new QNetworkAccessManager);
    co_return co_await sendHttpRequest(network.get(), request, "POST", body);
}

// Uploads the audio; its URL when it was stored.
QCoro::Task<std::optional<QString>> uploadAudio(QUrl url, QString objectUrl, QByteArray audio, qint64 sizeBytes,
                                                QString accessToken, QString publicKey,
                                                std::chrono::milliseconds timeout)
{
    HttpExchangeResult answer;
    answer = co_await post(url, timeout, accessToken, publicKey, "audio/mp4", audio);
    if (answer.failed()) {
        qCCritical(lcMeetingLogger, "Meeting audio upload failed: %s", qUtf8Printable(answer.failure->description));
        co_return std::nullopt;
    }
    if (!answer.status || *answer.status > 299) {
        qCCritical(lcMeetingLogger, "Meeting audio upload failed: HTTP %lld", statusForLog(answer));
        co_return std::nullopt;
    }
    qCInfo(lcMeetingLogger, "Meeting audio uploaded: %lldKB", sizeBytes / 1024);
    co_return objectUrl;
}

std::optional<QString> stringOf(const QJsonObject &object, const QString &key)
{
    return jsonString(object.value(key));
}

// An internet date-time without fractional seconds: "2025-03-01T14:05:09Z" or with a numeric offset.
std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    static const QRegularExpression pattern(u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

std::optional<MeetingRecord> decodeRow(const QJsonObject &row, const QDateTime &now)
{
    const std::optional<QString> id = stringOf(row, u"id"_s);
    const std::optional<QString> status = stringOf(row, u"status"_s);
    const std::optional<QString> startedAt = stringOf(row, u"started_at"_s);
    if (!id || !status || !startedAt)
        return std::nullopt;
    MeetingRecord meeting;
    meeting.id = *id;
    meeting.status = *status;
    meeting.startedAt = parseInternetDateTime(*startedAt).value_or(now);
    meeting.title = stringOf(row, u"title"_s);
    meeting.durationS = jsonNumber(row.value(u"duration_s")).value_or(0.0);
    meeting.transcriptText = stringOf(row, u"transcript_text"_s);
    meeting.audioURL = stringOf(row, u"audio_url"_s);
    meeting.sttProvider = stringOf(row, u"stt_provider"_s);
    meeting.transcriptionMs = jsonInteger(row.value(u"transcription_ms"));
    return meeting;
}

} // namespace

namespace MeetingLogger {

QString internetDateTime(const QDateTime &date)
{
    return date.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

QCoro::Task<> logMeeting(std::optional<QByteArray> audio, QString userId, QString meetingId, QString baseUrl,
                         QString accessToken, QString publicKey, qint64 audioSizeBytes,
                         std::optional<MeetingTranscriptionService::TranscriptionResult> result,
                         QDateTime startedAt, double durationS, QString appVersion, MeetingLoggerTimeouts timeouts)
{
    std::optional<QString> audioUrl;
    if (audio) {
        const QString objectPath = u"meeting-audio/"_s + userId + u'/' + meetingId + u"/recording.m4a"_s;
        const QString objectUrl = baseUrl + kStoragePath + objectPath;
        const std::optional<QUrl> uploadUrl = parseRequestUrl(objectUrl);
        if (!uploadUrl)
            co_return;
        // The user id becomes a folder of the bucket: only a real one may name it.
        if (!isUserId(userId) || !isUserId(meetingId)) {
            qCCritical(lcMeetingLogger, "Meeting audio not uploaded: the user or meeting id is not a UUID");
        } else {
            QByteArray bytes = std::move(*audio);
            audio.reset();
            audioUrl = co_await uploadAudio(*uploadUrl, objectUrl, std::move(bytes), audioSizeBytes, accessToken,
                                            publicKey, timeouts.audioUpload);
        }
    }

    const std::optional<QUrl> rowUrl = parseRequestUrl(baseUrl + kMeetingsPath);
    if (!rowUrl)
        co_return;
    QJsonObject row{{u"id"_s, meetingId},
                    {u"user_id"_s, userId},
                    {u"status"_s, result ? u"completed"_s : u"pending_transcript"_s},
                    {u"started_at"_s, internetDateTime(startedAt)},
                    {u"duration_s"_s, durationS},
                    {u"audio_size_bytes"_s, audioSizeBytes},
                    {u"audio_format"_s, u"m4a"_s},
                    {u"app_version"_s, appVersion},
                    {u"source"_s, u"app"_s}};
    insertIfPresent(row, u"audio_url"_s, audioUrl);
    if (result) {
        row.insert(u"stt_provider"_s, result->provider);
        row.insert(u"transcription_ms"_s, result->transcriptionMs);
        row.insert(u"transcript_text"_s, result->transcriptText);
    }
    // The duration is held to a finite whole number of seconds first: a damaged value must not make the
    // date arithmetic overflow.
    const QDateTime endedAt = startedAt.addSecs(wholeSecondsOf(durationS));
    if (endedAt.isValid())
        row.insert(u"ended_at"_s, internetDateTime(endedAt));

    HttpExchangeResult answer;
    answer = co_await post(*rowUrl, timeouts.row, accessToken, publicKey, "application/json",
                           QJsonDocument(row).toJson(QJsonDocument::Compact));
    if (answer.failed()) {
        qCCritical(lcMeetingLogger, "Meeting log failed: %s", qUtf8Printable(answer.failure->description));
    } else if (!answer.status || *answer.status > 299) {
        qCCritical(lcMeetingLogger, "Meeting log failed: HTTP %lld", statusForLog(answer));
    } else {
        qCInfo(lcMeetingLogger, "Meeting logged: %s (%ss, %lld speakers)", qUtf8Printable(meetingId),
               qUtf8Printable(formatSeconds(durationS, 0)), result ? qint64(result->speakers.size()) : qint64(0));
    }

    if (result && !result->segments.isEmpty())
        co_await saveMeetingSegments(meetingId, userId, result->segments, baseUrl, publicKey, accessToken, timeouts);
}

QJsonArray segmentRows(const QString &meetingId, const QString &userId, const QList<QJsonObject> &segments)
{
    QJsonArray rows;
    for (const QJsonObject &segment : segments) {
        const std::optional<QString> speaker = stringOf(segment, u"speaker"_s);
        const std::optional<qint64> startMs = jsonInteger(segment.value(u"start_ms"));
        const std::optional<QString> text = stringOf(segment, u"text"_s);
        const std::optional<qint64> index = jsonInteger(segment.value(u"segment_index"));
        if (!speaker || !startMs || !text || !index)
            continue;
        QJsonObject row{{u"meeting_id"_s, meetingId}, {u"user_id"_s, userId},  {u"speaker"_s, *speaker},
                        {u"start_ms"_s, *startMs},     {u"text"_s, *text},       {u"segment_index"_s, *index}};
        insertIfPresent(row, u"end_ms"_s, jsonInteger(segment.value(u"end_ms")));
        rows.append(row);
    }
    return rows;
}

QCoro::Task<> saveMeetingSegments(QString meetingId, QString userId, QList<QJsonObject> segments, QString baseUrl,
                                  QString publicKey, QString accessToken, MeetingLoggerTimeouts timeouts)
{
    const std::optional<QUrl> url = parseRequestUrl(baseUrl + kSegmentsPath);
    if (!url)
        co_return;
    const QJsonArray rows = segmentRows(meetingId, userId, segments);
    HttpExchangeResult answer;
    answer = co_await post(*url, timeouts.segments, accessToken, publicKey, "application/json",
                           QJsonDocument(rows).toJson(QJsonDocument::Compact));
    if (answer.failed())
        qCCritical(lcMeetingLogger, "Meeting segments failed: %s", qUtf8Printable(answer.failure->description));
    else if (!answer.status || *answer.status > 299)
        qCCritical(lcMeetingLogger, "Meeting segments failed: HTTP %lld", statusForLog(answer));
    else
        qCInfo(lcMeetingLogger, "Meeting segments saved: %lld segments", qint64(rows.size()));
}

QCoro::Task<QList<MeetingRecord>> fetchMeetings(QString accessToken, MeetingLoggerTimeouts timeouts)
{
    const std::optional<QString> baseUrl = configValue(u"SUPABASE_URL"_s);
    const std::optional<QString> publicKey = configValue(u"SUPABASE_ANON_KEY"_s);
    if (!baseUrl || !publicKey)
        co_return {};
    const std::optional<QUrl> url = parseRequestUrl(*baseUrl + kMeetingsPath + kListQuery);
    if (!url)
        co_return {};

    const QNetworkRequest request = hostedRequest(*url, timeouts.read, accessToken, *publicKey);
    const CallNetwork network(new QNetworkAccessManager);
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(network.get(), request, "GET", {});
    if (answer.failed()) {
        qCCritical(lcMeetingLogger, "Fetch meetings failed: %s", qUtf8Printable(answer.failure->description));
        co_return {};
    }
    if (answer.status != 200)
        co_return {};
    const QByteArray body = answer.body;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto decoding = onBackgroundPool([body, now] { return decodeMeetings(body, now); });
    QList<MeetingRecord> meetings;
    meetings = co_await decoding;
    co_return meetings;
}

QList<MeetingRecord> decodeMeetings(const QByteArray &json, const QDateTime &now)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        return {};
    const QJsonArray rows = document.array();
    QList<MeetingRecord> meetings;
    meetings.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        if (!row.isObject())
            return {};
        if (std::optional<MeetingRecord> meeting = decodeRow(row.toObject(), now))
            meetings.append(std::move(*meeting));
    }
    return meetings;
}

std::optional<QString> userIdFromAccessToken(const QString &accessToken)
{
    const QStringList pieces = accessToken.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    return subjectOfJwtPayload(pieces.at(1));
}

} // namespace MeetingLogger
