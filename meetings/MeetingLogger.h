#pragma once

#include "meetings/MeetingRecord.h"
#include "meetings/MeetingTranscriptionService.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Transfer time-outs of the meeting requests to the hosted backend.
struct MeetingLoggerTimeouts {
    std::chrono::milliseconds audioUpload{120000};
    std::chrono::milliseconds row{10000};
    std::chrono::milliseconds segments{15000};
    std::chrono::milliseconds read{10000};
};

// The signed-in user's meetings in the hosted backend: the audio in the "meeting-audio" bucket, one row in
// "meetings", the speaker segments in "meeting_segments", and the newest meetings read back. Stateless:
// every call brings its own network manager. Nothing fails to the caller and nothing is retried; failures
// are logged under "MeetingLogger".
namespace MeetingLogger {

inline constexpr int kListLimit = 50;

// Uploads the audio (when given), then inserts the row, then the segments of the result (when it has
// any), each awaited in turn. The audio is stored at "meeting-audio/<user id>/<meeting id>/recording.m4a",
// and only under a user id that has the form of one (see isUserId); otherwise the row goes without it.
QCoro::Task<> logMeeting(std::optional<QByteArray> audio, QString userId, QString meetingId, QString baseUrl,
                         QString accessToken, QString publicKey, qint64 audioSizeBytes,
                         std::optional<MeetingTranscriptionService::TranscriptionResult> result,
                         QDateTime startedAt, double durationS, QString appVersion, MeetingLoggerTimeouts timeouts = {});

// Inserts one row per usable segment, in one request whose body is a JSON array (an empty one when no
// segment was usable).
QCoro::Task<> saveMeetingSegments(QString meetingId, QString userId, QList<QJsonObject> segments, QString baseUrl,
                                  QString publicKey, QString accessToken, MeetingLoggerTimeouts timeouts = {});

// The rows of "meeting_segments" for the segments as the backend sent them: a segment without a string
// "speaker" and "text" and an integer "start_ms" and "segment_index" is left out; "end_ms" is kept only
// when it is an integer.
[[nodiscard]] QJsonArray segmentRows(const QString &meetingId, const QString &userId, const QList<QJsonObject> &segments);

// The newest meetings (at most 50), newest first; empty on any failure. Base URL and public key come from
// the configuration ("SUPABASE_URL", "SUPABASE_ANON_KEY").
[[nodiscard]] QCoro::Task<QList<MeetingRecord>> fetchMeetings(QString accessToken, MeetingLoggerTimeouts timeouts = {});

// A page of rows: a JSON array of objects (anything else, one element that is not an object included, gives
// no list). Rows without a string "id", "status" or "started_at" are dropped; a "started_at" that is not
// an internet date-time without fractional seconds reads as `now`.
[[nodiscard]] QList<MeetingRecord> decodeMeetings(const QByteArray &json, const QDateTime &now);

// The "sub" claim of a JWT: the second of the non-empty pieces between dots, base64url with or without
// padding, holding a JSON object. No value for anything else.
[[nodiscard]] std::optional<QString> userIdFromAccessToken(const QString &accessToken);

// "2025-03-01T14:05:09Z": UTC, whole seconds.
[[nodiscard]] QString internetDateTime(const QDateTime &date);

} // namespace MeetingLogger
