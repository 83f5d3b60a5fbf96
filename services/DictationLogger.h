#pragma once

#include "services/DictationLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// The optional values of a dictation log row written with its audio, in the row's order. An absent value
// leaves its key out of the row (it is never sent as null); 0 is a value and is sent.
struct DictationLogDetails {
    std::optional<QString> cleanedText;
    std::optional<QString> sttProvider;
    std::optional<qint64> sttMs;
    std::optional<qint64> cleanupMs;
    std::optional<qint64> totalMs;
    std::optional<QString> appContext; // an AppContext::Category raw value
    std::optional<double> audioDurationS;
    std::optional<QString> screenText;
    std::optional<QString> cleanupModel;
    std::optional<qint64> networkOverheadMs;
    std::optional<qint64> costUnits;
    std::optional<qint64> sttCostUnits;
    std::optional<qint64> cleanupCostUnits;
    std::optional<qint64> cleanupInputTokens;
    std::optional<qint64> cleanupOutputTokens;
    std::optional<QString> fallbackReason;
};

// Transfer time-outs of the hosted backend's requests.
struct DictationLoggerTimeouts {
    std::chrono::milliseconds row{5000};
    std::chrono::milliseconds audioUpload{30000};
    std::chrono::milliseconds read{10000};
};

// Writers and reader of dictation log rows ("dictation_logs") and their audio ("dictation-audio") in the
// hosted backend. Stateless: every call brings its own network manager, which lives as long as the call, on
// the calling thread's event loop. None of them fails: failures are logged and the row is lost.
namespace DictationLogger {

// Posts one row without audio. Arguments in the row's order: base URL, raw text, cleanup level raw value,
// application version, user id, cleaned text, speech-to-text provider, speech-to-text / cleanup / total
// milliseconds, application category raw value, audio URL, access token, public client key.
QCoro::Task<> logDictation(QString baseUrl, QString rawText, QString cleanupLevel, QString appVersion,
                           std::optional<QString> userId, std::optional<QString> cleanedText,
                           std::optional<QString> sttProvider, std::optional<qint64> sttMs,
                           std::optional<qint64> cleanupMs, std::optional<qint64> totalMs,
                           std::optional<QString> appContext, std::optional<QString> audioUrl, QString accessToken,
                           QString publicKey, DictationLoggerTimeouts timeouts = {});

// Uploads the WAV under `objectName` in the bucket, then posts the row (with "audio_url" only when the upload
// succeeded). Arguments: object name (see audioObjectName), base URL, access token, public client key, WAV
// bytes, their count, raw text, cleanup level raw value, user id, application version, then the optional
// values in DictationLogDetails' order.
QCoro::Task<> logDictationWithAudio(QString objectName, QString baseUrl, QString accessToken, QString publicKey,
                                    QByteArray wavData, qint64 wavSizeBytes, QString rawText, QString cleanupLevel,
                                    QString userId, QString appVersion, DictationLogDetails details,
                                    DictationLoggerTimeouts timeouts = {});

// The object name of a dictation's audio: "<userId>/<seconds since 1970>-<8 random hex digits>.wav". The
// random part keeps two dictations of one user within the same second apart (the storage refuses a second
// object of the same name, and that recording would be lost).
[[nodiscard]] QString audioObjectName(const QString &userId, const QDateTime &now);

// One page of rows, newest first; no list when anything fails. Base URL and public key come from the
// configuration ("SUPABASE_URL", "SUPABASE_ANON_KEY").
[[nodiscard]] QCoro::Task<std::optional<QList<DictationLog>>> fetchDictationLogs(int limit, int offset,
                                                                                 QString accessToken,
                                                                                 DictationLoggerTimeouts timeouts = {});

// Decodes a page of rows (a JSON array); no list when the page is malformed, a required field is missing or a
// value has the wrong type. `error` receives the reason then.
[[nodiscard]] std::optional<QList<DictationLog>> decodeDictationLogs(const QByteArray &json, QString *error = nullptr);

// The "sub" claim of the access token (a JWT; base64url payload, padding optional); no value for anything else.
[[nodiscard]] std::optional<QString> userIdFromAccessToken(const QString &accessToken);

} // namespace DictationLogger
