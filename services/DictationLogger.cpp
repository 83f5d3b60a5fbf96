#include "services/DictationLogger.h"

#include "core/Config.h"
#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/HttpExchange.h"
#include "services/UserId.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcDictationLogger, "DictationLogger")

namespace {

const QString kRowsPath = u"/rest/v1/dictation_logs"_s;
const QString kStoragePath = u"/storage/v1/object/"_s;
const QString kBucketPrefix = u"dictation-audio/"_s;
const QString kColumns = u"id,raw_text,cleaned_text,cleanup_level,stt_provider,stt_ms,cleanup_ms,total_ms,"
                         u"app_context,audio_url,app_version,audio_duration_s,cost_units,stt_cost_units,"
                         u"cleanup_cost_units,created_at"_s;

// Logs "<what> failed: ..." for an exchange that failed or an answer above 2xx; true when it did.
bool logIfRejected(const HttpExchangeResult &answer, const char *what)
{
    if (answer.failed()) {
        qCCritical(lcDictationLogger, "%s failed: %s", what, qUtf8Printable(answer.failure->description));
        return true;
    }
    if (answer.status && *answer.status > 299) {
        qCCritical(lcDictationLogger, "%s failed: HTTP %lld", what, qint64(*answer.status));
        return true;
    }
    return false;
}

// Posts one row and returns the exchange for the caller's own log line; nothing is sent (no value) when the
// row URL is not valid.
QCoro::Task<std::optional<HttpExchangeResult>> postRow(QString baseUrl, QJsonObject row, QString accessToken,
                                                       QString publicKey, std::chrono::milliseconds timeout)
{
    const std::optional<QUrl> url = parseRequestUrl(baseUrl + kRowsPath);
    if (!url)
        co_return std::nullopt;
    QNetworkRequest request = hostedRequest(*url, timeout, accessToken, publicKey);
    request.setRawHeader("Content-Type", "application/json");
    const CallNetwork network(new QNetworkAccessManager);
    co_return co_await sendHttpRequest(network.get(), request, "POST",
                                       QJsonDocument(row).toJson(QJsonDocument::Compact));
}

// --- decoding a page -------------------------------------------------------------------------------------

class RowDecoder
{
public:
    RowDecoder(const QJsonObject &row, qsizetype index)
        : m_row(row)
        , m_index(index)
    {
    }

    [[nodiscard]] const QString &error() const { return m_error; }

    QString requiredString(const QString &key)
    {
        const QJsonValue value = m_row.value(key);
        if (!value.isString()) {
            fail(key, value.isUndefined() || value.isNull() ? u"is missing"_s : u"is not a string"_s);
            return {};
        }
        return value.toString();
    }
    std::optional<QString> optionalString(const QString &key)
    {
        return optionalValue(key, jsonString, u"is not a string"_s);
    }
    std::optional<qint64> optionalInteger(const QString &key)
    {
        return optionalValue(key, jsonInteger, u"is not an integer"_s);
    }
    std::optional<double> optionalNumber(const QString &key)
    {
        return optionalValue(key, jsonNumber, u"is not a number"_s);
    }

private:
    // A missing or null value is no value; one of another type fails the row with `complaint`.
    template<typename T>
    std::optional<T> optionalValue(const QString &key, std::optional<T> (*read)(const QJsonValue &),
                                   const QString &complaint)
    {
        const QJsonValue value = m_row.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        std::optional<T> typed = read(value);
        if (!typed)
            fail(key, complaint);
        return typed;
    }

    void fail(const QString &key, const QString &what)
    {
        if (m_error.isEmpty())
            m_error = u"The data couldn’t be read: row %1, \"%2\" %3."_s.arg(m_index).arg(key, what);
    }

    const QJsonObject &m_row;
    qsizetype m_index;
    QString m_error;
};

std::optional<DictationLog> decodeRow(const QJsonValue &value, qsizetype index, QString *error)
{
    if (!value.isObject()) {
        *error = u"The data couldn’t be read: row %1 is not an object."_s.arg(index);
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    RowDecoder row(object, index);
    DictationLog log;
    log.id = row.requiredString(u"id"_s);
    log.rawText = row.requiredString(u"raw_text"_s);
    log.cleanedText = row.optionalString(u"cleaned_text"_s);
    log.cleanupLevel = row.requiredString(u"cleanup_level"_s);
    log.sttProvider = row.optionalString(u"stt_provider"_s);
    log.sttMs = row.optionalInteger(u"stt_ms"_s);
    log.cleanupMs = row.optionalInteger(u"cleanup_ms"_s);
    log.totalMs = row.optionalInteger(u"total_ms"_s);
    log.appContext = row.optionalString(u"app_context"_s);
    log.audioUrl = row.optionalString(u"audio_url"_s);
    log.appVersion = row.optionalString(u"app_version"_s);
    log.audioDurationS = row.optionalNumber(u"audio_duration_s"_s);
    log.costUnits = row.optionalInteger(u"cost_units"_s);
    log.sttCostUnits = row.optionalInteger(u"stt_cost_units"_s);
    log.cleanupCostUnits = row.optionalInteger(u"cleanup_cost_units"_s);
    log.createdAt = row.requiredString(u"created_at"_s);
    if (!row.error().isEmpty()) {
        *error = row.error();
        return std::nullopt;
    }
    return log;
}

} // namespace

namespace DictationLogger {

QCoro::Task<> logDictation(QString baseUrl, QString rawText, QString cleanupLevel, QString appVersion,
                           std::optional<QString> userId, std::optional<QString> cleanedText,
                           std::optional<QString> sttProvider, std::optional<qint64> sttMs,
                           std::optional<qint64> cleanupMs, std::optional<qint64> totalMs,
                           std::optional<QString> appContext, std::optional<QString> audioUrl, QString accessToken,
                           QString publicKey, DictationLoggerTimeouts timeouts)
{
    QJsonObject row{{u"raw_text"_s, rawText},
                    {u"cleanup_level"_s, cleanupLevel},
                    {u"source"_s, u"app"_s},
                    {u"app_version"_s, appVersion}};
    insertIfPresent(row, u"user_id"_s, userId);
    insertIfPresent(row, u"cleaned_text"_s, cleanedText);
    insertIfPresent(row, u"stt_provider"_s, sttProvider);
    insertIfPresent(row, u"stt_ms"_s, sttMs);
    insertIfPresent(row, u"cleanup_ms"_s, cleanupMs);
    insertIfPresent(row, u"total_ms"_s, totalMs);
    insertIfPresent(row, u"app_context"_s, appContext);
    insertIfPresent(row, u"audio_url"_s, audioUrl);

    const std::optional<HttpExchangeResult> answer = co_await postRow(baseUrl, row, accessToken, publicKey, timeouts.row);
    if (!answer || logIfRejected(*answer, "Dictation log"))
        co_return;
    qCInfo(lcDictationLogger, "Dictation logged v%s (level=%s, stt=%s)", qUtf8Printable(appVersion),
           qUtf8Printable(cleanupLevel), qUtf8Printable(sttProvider.value_or(u"unknown"_s)));
}

QCoro::Task<> logDictationWithAudio(QString objectName, QString baseUrl, QString accessToken, QString publicKey,
                                    QByteArray wavData, qint64 wavSizeBytes, QString rawText, QString cleanupLevel,
                                    QString userId, QString appVersion, DictationLogDetails details,
                                    DictationLoggerTimeouts timeouts)
{
    const QString storagePath = kBucketPrefix + objectName;
    const QString objectUrl = baseUrl + kStoragePath + storagePath;
    const std::optional<QUrl> uploadUrl = parseRequestUrl(objectUrl);
    if (!uploadUrl)
        co_return;

    std::optional<QString> audioUrl;
    {
        QNetworkRequest request = hostedRequest(*uploadUrl, timeouts.audioUpload, accessToken, publicKey);
        request.setRawHeader("Content-Type", "audio/wav");
        const CallNetwork network(new QNetworkAccessManager);
        const HttpExchangeResult upload = co_await sendHttpRequest(network.get(), request, "POST", wavData);
        if (upload.failed()) {
            qCCritical(lcDictationLogger, "Audio upload failed: %s", qUtf8Printable(upload.failure->description));
        } else if (upload.status && *upload.status > 299) {
            qCCritical(lcDictationLogger, "Audio upload failed: HTTP %lld %s", qint64(*upload.status),
                       qUtf8Printable(bodyTextForLog(upload.body, kLoggedBodyMaxChars)));
        } else if (upload.status) {
            audioUrl = objectUrl;
            qCInfo(lcDictationLogger, "Audio uploaded: %lldKB → %s", wavSizeBytes / 1024, qUtf8Printable(storagePath));
        }
    }
    wavData.clear(); // the bytes are not needed while the row goes out

    QJsonObject row{{u"raw_text"_s, rawText},        {u"cleanup_level"_s, cleanupLevel}, {u"user_id"_s, userId},
                    {u"source"_s, u"app"_s},          {u"app_version"_s, appVersion},
                    {u"audio_size_bytes"_s, wavSizeBytes}};
    insertIfPresent(row, u"cleaned_text"_s, details.cleanedText);
    insertIfPresent(row, u"stt_provider"_s, details.sttProvider);
    insertIfPresent(row, u"stt_ms"_s, details.sttMs);
    insertIfPresent(row, u"cleanup_ms"_s, details.cleanupMs);
    insertIfPresent(row, u"total_ms"_s, details.totalMs);
    insertIfPresent(row, u"app_context"_s, details.appContext);
    insertIfPresent(row, u"audio_duration_s"_s, details.audioDurationS);
    insertIfPresent(row, u"audio_url"_s, audioUrl);
    insertIfPresent(row, u"screen_text"_s, details.screenText);
    insertIfPresent(row, u"cleanup_model"_s, details.cleanupModel);
    insertIfPresent(row, u"network_overhead_ms"_s, details.networkOverheadMs);
    insertIfPresent(row, u"cost_units"_s, details.costUnits);
    insertIfPresent(row, u"stt_cost_units"_s, details.sttCostUnits);
    insertIfPresent(row, u"cleanup_cost_units"_s, details.cleanupCostUnits);
    insertIfPresent(row, u"cleanup_input_tokens"_s, details.cleanupInputTokens);
    insertIfPresent(row, u"cleanup_output_tokens"_s, details.cleanupOutputTokens);
    insertIfPresent(row, u"fallback_reason"_s, details.fallbackReason);

    const std::optional<HttpExchangeResult> answer = co_await postRow(baseUrl, row, accessToken, publicKey, timeouts.row);
    if (!answer || logIfRejected(*answer, "Dictation log"))
        co_return;
    qCInfo(lcDictationLogger, "Dictation logged v%s with audio (level=%s, %lldKB)", qUtf8Printable(appVersion),
           qUtf8Printable(cleanupLevel), wavSizeBytes / 1024);
}

QString audioObjectName(const QString &userId, const QDateTime &now)
{
    const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(8);
    return userId + u'/' + QString::number(now.toSecsSinceEpoch()) + u'-' + unique + u".wav"_s;
}

QCoro::Task<std::optional<QList<DictationLog>>> fetchDictationLogs(int limit, int offset, QString accessToken,
                                                                   DictationLoggerTimeouts timeouts)
{
    const std::optional<QString> baseUrl = configValue(u"SUPABASE_URL"_s);
    const std::optional<QString> publicKey = configValue(u"SUPABASE_ANON_KEY"_s);
    if (!baseUrl || !publicKey || accessToken.isEmpty()) {
        qCCritical(lcDictationLogger, "Cannot fetch dictation logs — missing Supabase credentials or access token");
        co_return std::nullopt;
    }
    const std::optional<QUrl> url =
        parseRequestUrl(*baseUrl + kRowsPath + u"?select="_s + kColumns + u"&order=created_at.desc&limit="_s
                        + QString::number(limit) + u"&offset="_s + QString::number(offset));
    if (!url)
        co_return std::nullopt;

    QNetworkRequest request = hostedRequest(*url, timeouts.read, accessToken, *publicKey);
    request.setRawHeader("Accept", "application/json");
    const CallNetwork network(new QNetworkAccessManager);
    const HttpExchangeResult answer = co_await sendHttpRequest(network.get(), request, "GET", {});
    if (logIfRejected(answer, "Fetch dictation logs"))
        co_return std::nullopt;
    const QByteArray body = answer.body;
    auto backgroundWork = onBackgroundPool([body] {
        QString reason;
        std::optional<QList<DictationLog>> decoded = decodeDictationLogs(body, &reason);
        return std::make_pair(std::move(decoded), std::move(reason));
    });
    const auto [rows, error] = co_await backgroundWork;
    if (!rows) {
        qCCritical(lcDictationLogger, "Fetch dictation logs failed: %s", qUtf8Printable(error));
        co_return std::nullopt;
    }
    qCInfo(lcDictationLogger, "Fetched %lld dictation logs (offset=%lld)", qint64(rows->size()), qint64(offset));
    co_return rows;
}

std::optional<QList<DictationLog>> decodeDictationLogs(const QByteArray &json, QString *error)
{
    QString reason;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    QList<DictationLog> logs;
    if (parseError.error != QJsonParseError::NoError) {
        reason = u"The data couldn’t be read because it isn’t in the correct format: "_s + parseError.errorString();
    } else if (!document.isArray()) {
        reason = u"The data couldn’t be read: expected an array of rows."_s;
    } else {
        const QJsonArray array = document.array();
        logs.reserve(array.size());
        for (qsizetype i = 0; i < array.size() && reason.isEmpty(); ++i) {
            if (std::optional<DictationLog> log = decodeRow(array.at(i), i, &reason))
                logs.append(std::move(*log));
        }
    }
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    return logs;
}

std::optional<QString> userIdFromAccessToken(const QString &accessToken)
{
    const QStringList pieces = accessToken.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    return subjectOfJwtPayload(pieces.at(1));
}

} // namespace DictationLogger
