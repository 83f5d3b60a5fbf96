#include "services/BackendDictateService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/AudioConversion.h"
#include "services/HttpExchange.h"
#include "services/Multipart.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcBackendDictate, "BackendDictate")

namespace {

// The part of an error body that a log line shows.
constexpr qsizetype kDictateErrorBodyMaxChars = 200;

DictateOutcome failedWith(const QString &kind)
{
    return DictateOutcome{std::nullopt, kind, std::nullopt};
}

DictateResult decodeDictateResult(const QJsonObject &object, const QString &rawText, const QString &sttProvider,
                                  const std::optional<QString> &cleanupModel, qint64 elapsedMs)
{
    DictateResult result;
    result.rawText = rawText.trimmed();
    if (const std::optional<QString> cleaned = jsonString(object.value(u"cleaned_text")))
        result.cleanedText = cleaned->trimmed();
    result.sttMs = jsonInteger(object.value(u"stt_ms")).value_or(0);
    result.cleanupMs = jsonInteger(object.value(u"cleanup_ms")).value_or(0);
    result.totalMs = jsonInteger(object.value(u"total_ms")).value_or(elapsedMs);
    result.sttProvider = sttProvider;
    if (result.cleanupMs >= 1)
        result.cleanupModel = cleanupModel.value_or(u"none"_s);
    result.audioDurationS = jsonNumber(object.value(u"audio_duration_s")).value_or(0.0);
    result.cleanupInputTokens = jsonInteger(object.value(u"cleanup_input_tokens")).value_or(0);
    result.cleanupOutputTokens = jsonInteger(object.value(u"cleanup_output_tokens")).value_or(0);
    return result;
}

} // namespace

QCoro::Task<BackendDictateService::TokenRetriedExchange>
BackendDictateService::postRetryingExpiredToken(QNetworkRequest request, QByteArray body, const char *call)
{
    const QPointer<BackendDictateService> self(this);
    TokenRetriedExchange exchange;
    exchange.answer = co_await sendHttpRequest(&m_network, request, "POST", body);
    if (!self) {
        exchange.serviceGone = true;
        co_return exchange;
    }
    if (exchange.answer.isHttp() && exchange.answer.status == 401 && m_tokenRefresher) {
        const TokenRefresher refresher = m_tokenRefresher; // lives through the await
        const std::optional<QString> refreshed = co_await refresher();
        if (!self) {
            exchange.serviceGone = true;
            co_return exchange;
        }
        if (refreshed) {
            qCInfo(lcBackendDictate, "%s got 401 — retrying with refreshed token", call);
            exchange.refreshedAccessToken = *refreshed;
            setBearerToken(request, *refreshed);
            exchange.answer = co_await sendHttpRequest(&m_network, request, "POST", body);
        }
    }
    co_return exchange;
}

std::chrono::milliseconds BackendDictateTimeouts::dictateTimeout(qint64 bodyBytes) const
{
    const double milliseconds = double(bodyBytes) / dictateBytesPerSecond * 1000.0 + double(dictateBase.count());
    return std::max(dictateFloor, std::chrono::milliseconds(qint64(std::ceil(milliseconds))));
}

BackendDictateService::BackendDictateService(BackendDictateTimeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
{
}

BackendDictateService::~BackendDictateService() = default;

QByteArray BackendDictateService::buildDictateBody(const QString &boundary, const QByteArray &audio,
                                                   const QString &fileName, const QString &contentType,
                                                   const QString &sttProvider,
                                                   const std::optional<QString> &cleanupModel,
                                                   const QString &cleanupLevel,
                                                   const std::optional<QByteArray> &windowPicture,
                                                   const std::optional<QString> &screenText,
                                                   const std::optional<AppContext> &context)
{
    QByteArray body;
    body.reserve(audio.size() + (windowPicture ? windowPicture->size() * 4 / 3 + 4 : 0) + 4096);
    appendMultipartFile(body, boundary, u"audio"_s, fileName, contentType, audio);
    appendMultipartField(body, boundary, u"stt_provider"_s, sttProvider);
    appendMultipartField(body, boundary, u"cleanup_model"_s, cleanupModel.value_or(u"none"_s));
    appendMultipartField(body, boundary, u"cleanup_level"_s, cleanupLevel);
    if (windowPicture)
        appendMultipartField(body, boundary, u"screenshot_base64"_s, QString::fromLatin1(windowPicture->toBase64()));
    if (screenText)
        appendMultipartField(body, boundary, u"screen_text"_s, *screenText);
    if (context)
        appendMultipartField(body, boundary, u"app_context"_s, rawValue(context->category));
    appendMultipartClose(body, boundary);
    return body;
}

QCoro::Task<DictateOutcome> BackendDictateService::dictate(QString wavPath, QString sttProvider,
                                                           std::optional<QString> cleanupModel, QString cleanupLevel,
                                                           std::optional<QByteArray> windowPicture,
                                                           std::optional<QString> screenText,
                                                           std::optional<AppContext> context, QString accessToken)
{
    if (accessToken.isEmpty()) {
        qCCritical(lcBackendDictate, "No access token — cannot dictate via backend");
        co_return failedWith(u"no_token"_s);
    }
    const std::optional<QUrl> url = backendUrl(u"/dictate"_s);
    if (!url) {
        qCCritical(lcBackendDictate, "Invalid backend dictate URL");
        co_return failedWith(u"bad_url"_s);
    }

    QElapsedTimer started;
    started.start();
    const QPointer<BackendDictateService> self(this);
    auto backgroundWork = onBackgroundPool([wavPath] { return convertToFLAC(wavPath, lcBackendDictate()); });
    UploadAudio audio = co_await backgroundWork;
    if (!audio.bytes) {
        qCCritical(lcBackendDictate, "Failed to read audio file at %s", qUtf8Printable(wavPath));
        co_return failedWith(u"no_audio_file"_s);
    }
    qCInfo(lcBackendDictate, "Audio for dictate: %lldKB (%s, conversion: %lldms)", qint64(audio.bytes->size() / 1024),
           qUtf8Printable(audio.fileName), qint64(started.elapsed()));

    const QString boundary = newMultipartBoundary();
    const QByteArray audioBytes = *std::exchange(audio.bytes, std::nullopt);
    auto backgroundWork2 = onBackgroundPool([boundary, audioBytes, fileName = audio.fileName,
                                                 contentType = audio.contentType, sttProvider, cleanupModel,
                                                 cleanupLevel, windowPicture, screenText, context] {
        return buildDictateBody(boundary, audioBytes, fileName, contentType, sttProvider, cleanupModel, cleanupLevel,
                                windowPicture, screenText, context);
    });
    QByteArray body = co_await backgroundWork2;
    if (!self)
        co_return failedWith(u"cancelled"_s);

    const std::chrono::milliseconds timeout = m_timeouts.dictateTimeout(body.size());
    QNetworkRequest request = makeRequest(*url, timeout.count());
    setBearerToken(request, accessToken);
    request.setRawHeader("Content-Type", multipartContentType(boundary));
    qCInfo(lcBackendDictate, "Dictate timeout: %ss for %lldKB body",
           qUtf8Printable(formatSeconds(double(timeout.count()) / 1000.0, 0)), qint64(body.size() / 1024));

    // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
    TokenRetriedExchange exchange;
    exchange = co_await postRetryingExpiredToken(request, body, "Dictate");
    if (exchange.serviceGone)
        co_return failedWith(u"cancelled"_s);
    DictateOutcome outcome;
    outcome.refreshedAccessToken = exchange.refreshedAccessToken;
    const HttpExchangeResult &answer = exchange.answer;

    if (answer.failed()) {
        qCCritical(lcBackendDictate, "Backend dictate failed (%s): %s", qUtf8Printable(answer.failure->kind),
                   qUtf8Printable(answer.failure->description));
        outcome.errorKind = answer.failure->kind;
        co_return outcome;
    }
    if (!answer.isHttp()) {
        qCCritical(lcBackendDictate, "No HTTP response from backend dictate");
        outcome.errorKind = u"no_response"_s;
        co_return outcome;
    }
    if (answer.status != 200) {
        qCCritical(lcBackendDictate, "Backend dictate returned %lld: %s", qint64(*answer.status),
                   qUtf8Printable(bodyTextForLog(answer.body, kDictateErrorBodyMaxChars)));
        outcome.errorKind = u"http_"_s + QString::number(*answer.status);
        co_return outcome;
    }
    const double elapsedSeconds = double(started.nsecsElapsed()) / 1e9;
    const std::optional<QJsonObject> object = jsonObjectFromBody(answer.body);
    const std::optional<QString> rawText = object ? jsonString(object->value(u"raw_text")) : std::nullopt;
    if (!rawText) {
        qCCritical(lcBackendDictate, "Failed to parse backend dictate response");
        outcome.errorKind = u"parse_error"_s;
        co_return outcome;
    }
    const DictateResult result =
        decodeDictateResult(*object, *rawText, sttProvider, cleanupModel, wholeMilliseconds(elapsedSeconds));
    qCInfo(lcBackendDictate, "[TIMING] Dictate: %ss total (stt=%lldms, cleanup=%lldms, tokens=%lld/%lld) — %lld chars raw",
           qUtf8Printable(formatSeconds(elapsedSeconds, 2)), result.sttMs, result.cleanupMs, result.cleanupInputTokens,
           result.cleanupOutputTokens, perceivedLength(*rawText));
    outcome.result = result;
    co_return outcome;
}

QCoro::Task<UsageOutcome> BackendDictateService::reportUsage(QString sttProvider,
                                                             std::optional<QString> cleanupModel,
                                                             double audioDurationS, qint64 sttMs,
                                                             qint64 cleanupMs,
                                                             std::optional<qint64> cleanupInputTokens,
                                                             std::optional<qint64> cleanupOutputTokens,
                                                             std::optional<QString> idempotencyKey,
                                                             QString accessToken)
{
    UsageOutcome outcome;
    const std::optional<QUrl> url = backendUrl(u"/report-usage"_s);
    if (!url)
        co_return outcome;

    QJsonObject object{
        {u"stt_provider"_s, sttProvider},
        {u"cleanup_model"_s, cleanupModel ? QJsonValue(*cleanupModel) : QJsonValue(QJsonValue::Null)},
        {u"audio_duration_s"_s, audioDurationS},
        {u"stt_ms"_s, sttMs},
        {u"cleanup_ms"_s, cleanupMs},
    };
    insertIfPresent(object, u"cleanup_input_tokens"_s, cleanupInputTokens);
    insertIfPresent(object, u"cleanup_output_tokens"_s, cleanupOutputTokens);
    insertIfPresent(object, u"idempotency_key"_s, idempotencyKey);
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);

    QNetworkRequest request = makeRequest(*url, m_timeouts.reportUsage.count());
    setBearerToken(request, accessToken);
    request.setRawHeader("Content-Type", "application/json");

    const QPointer<BackendDictateService> self(this);
    // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
    TokenRetriedExchange exchange;
    exchange = co_await postRetryingExpiredToken(request, body, "Report-usage");
    if (exchange.serviceGone)
        co_return outcome;
    outcome.refreshedAccessToken = exchange.refreshedAccessToken;
    if (!self)
        co_return outcome;
    const HttpExchangeResult &answer = exchange.answer;

    if (answer.failed()) {
        qCCritical(lcBackendDictate, "Failed to report usage: %s", qUtf8Printable(answer.failure->description));
        co_return outcome;
    }
    const std::optional<QJsonObject> reply = answer.status == 200 ? jsonObjectFromBody(answer.body) : std::nullopt;
    const std::optional<qint64> balance = reply ? jsonInteger(reply->value(u"balance_units")) : std::nullopt;
    if (!balance) {
        qCCritical(lcBackendDictate, "Failed to report usage — HTTP %lld", qint64(answer.status.value_or(0)));
        co_return outcome;
    }
    UsageRecord record;
    record.costUnits = jsonInteger(reply->value(u"cost_units")).value_or(0);
    record.sttCostUnits = jsonInteger(reply->value(u"stt_cost_units")).value_or(0);
    record.cleanupCostUnits = jsonInteger(reply->value(u"cleanup_cost_units")).value_or(0);
    record.balanceUnits = *balance;
    qCInfo(lcBackendDictate, "Usage reported: cost=%lld units (stt=%lld units, cleanup=%lld units), balance=%lld units",
           record.costUnits, record.sttCostUnits, record.cleanupCostUnits, record.balanceUnits);
    if (m_onBalanceUpdated)
        m_onBalanceUpdated(record.balanceUnits);
    outcome.usage = record;
    co_return outcome;
}
