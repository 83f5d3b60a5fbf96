#include "services/OllamaCleanupService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "platform/ProcessLauncher.h"
#include "services/CleanupPrompt.h"
#include "services/HttpExchange.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcTextCleanup, "TextCleanup")

namespace {

double nanosecondsToSeconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e9;
}

} // namespace

OllamaCleanupService::OllamaCleanupService(QUrl baseUrl, QString model, double timeoutSeconds, QString systemPrompt,
                                           QString executablePath, ProcessLauncher *launcher,
                                           std::chrono::milliseconds availabilityTimeout, QObject *parent)
    : CleanupProvider(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_model(std::move(model))
    , m_timeoutSeconds(timeoutSeconds)
    , m_systemPrompt(std::move(systemPrompt))
    , m_executablePath(std::move(executablePath))
    , m_launcher(launcher)
    , m_availabilityTimeout(availabilityTimeout)
{
}

QString OllamaCleanupService::defaultSystemPrompt()
{
    return cleanupSystemPrompt({
        u"- If a screenshot is provided, use it ONLY to determine tone and formatting (formal for email, casual for chat/messaging, technical for code editors)"_s,
        u"- NEVER copy, repeat, or incorporate any text visible in the screenshot — the screenshot is for context only"_s,
    });
}

QCoro::Task<bool> OllamaCleanupService::checkOllamaAvailable()
{
    const auto url = parseRequestUrl(m_baseUrl.toString() + u"/api/tags"_s);
    if (!url)
        co_return false;
    const QString model = m_model;
    const QNetworkRequest request = makeRequest(*url, m_availabilityTimeout.count());
    // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&m_network, request, "GET", {});
    if (!answer.isHttp() || answer.status != 200)
        co_return false;
    const auto object = jsonObjectFromBody(answer.body);
    if (!object || !object->value(u"models"_s).isArray())
        co_return false;
    // A list that is not all objects is not the server's model list.
    const QJsonArray models = object->value(u"models"_s).toArray();
    if (!std::all_of(models.begin(), models.end(), [](const QJsonValue &entry) { return entry.isObject(); }))
        co_return false;
    for (const QJsonValue &entry : models) {
        const auto name = jsonString(entry.toObject().value(u"name"_s));
        if (name && name->startsWith(model))
            co_return true;
    }
    co_return false;
}

QCoro::Task<> OllamaCleanupService::startOllamaServer()
{
    // The server runs on its own: nothing waits for it, watches it or stops it, and a failed launch
    // simply leaves the server unavailable, which the next check reports.
    if (m_launcher)
        (void)m_launcher->startDetached(m_executablePath, {u"serve"_s});
    co_return;
}

QCoro::Task<QString> OllamaCleanupService::clean(QString text, std::optional<QByteArray> windowPicture,
                                                 std::optional<AppContext> context)
{
    QPointer<OllamaCleanupService> self(this);
    QElapsedTimer started;
    started.start();

    QJsonObject userMessage{
        {u"role"_s, u"user"_s},
        {u"content"_s, QString(u"Clean up this dictated text:\n\n"_s + text + appContextPromptBlock(context))}};
    if (windowPicture) {
        QElapsedTimer encoding;
        encoding.start();
        auto base64Work = onBackgroundPool([picture = *windowPicture] { return picture.toBase64(); });
        QByteArray base64;
        base64 = co_await base64Work;
        if (!self)
            co_return text;
        qCInfo(lcTextCleanup, "[TIMING] Screenshot base64 encode: %ss (%lld bytes → %lld chars)",
               qUtf8Printable(formatSeconds(double(encoding.nsecsElapsed()) / 1e9, 3)), qint64(windowPicture->size()),
               qint64(base64.size()));
        userMessage.insert(u"images"_s, QJsonArray{QString::fromLatin1(base64)});
        userMessage.insert(u"content"_s,
                           QString(u"The screenshot shows the app I'm using — use it ONLY for tone and formatting. Do NOT copy or repeat any text from the screenshot. Clean up ONLY this dictated text:\n\n"_s
                               + text + appContextPromptBlock(context)));
    } else {
        qCInfo(lcTextCleanup, "[TIMING] No screenshot provided");
    }

    const QJsonObject body{
        {u"model"_s, m_model},
        {u"messages"_s, QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, m_systemPrompt}}, userMessage}},
        {u"stream"_s, false},
        {u"think"_s, false},
        {u"options"_s, QJsonObject{{u"temperature"_s, 0.3}, {u"num_predict"_s, 1024}}},
    };
    QElapsedTimer serializing;
    serializing.start();
    const auto url = parseRequestUrl(m_baseUrl.toString() + u"/api/chat"_s);
    if (!url) {
        qCCritical(lcTextCleanup, "Failed to build cleanup request");
        co_return text;
    }
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    qCInfo(lcTextCleanup, "[TIMING] JSON serialize: %ss (%lld bytes payload)",
           qUtf8Printable(formatSeconds(double(serializing.nsecsElapsed()) / 1e9, 3)), qint64(payload.size()));

    QNetworkRequest request = makeRequest(*url, std::llround(m_timeoutSeconds * 1000.0));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QElapsedTimer sent;
    sent.start();
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&m_network, request, "POST", payload);
    const double roundTrip = double(sent.nsecsElapsed()) / 1e9;

    if (answer.failed()) {
        qCCritical(lcTextCleanup, "Cleanup request failed: %s", qUtf8Printable(answer.failure->description));
        co_return text;
    }
    if (answer.status != 200) {
        qCCritical(lcTextCleanup, "Ollama returned status %lld: %s", qint64(answer.status.value_or(-1)),
                   qUtf8Printable(bodyTextForLog(answer.body, kLoggedBodyMaxChars)));
        co_return text;
    }
    const auto object = jsonObjectFromBody(answer.body);
    if (object) {
        const auto evalCount = jsonInteger(object->value(u"eval_count"_s));
        const auto evalDuration = jsonInteger(object->value(u"eval_duration"_s));
        if (evalCount && evalDuration) {
            const double seconds = nanosecondsToSeconds(*evalDuration);
            const QString rate = seconds == 0.0 ? u"0.0"_s : formatSeconds(double(*evalCount) / seconds, 1);
            qCInfo(lcTextCleanup, "[TIMING] Ollama generation: %lld tokens in %ss (%s tok/s)", *evalCount,
                   qUtf8Printable(formatSeconds(seconds, 2)), qUtf8Printable(rate));
        }
        if (const auto promptEval = jsonInteger(object->value(u"prompt_eval_duration"_s)))
            qCInfo(lcTextCleanup, "[TIMING] Ollama prompt eval: %ss",
                   qUtf8Printable(formatSeconds(nanosecondsToSeconds(*promptEval), 2)));
        if (const auto load = jsonInteger(object->value(u"load_duration"_s)))
            qCInfo(lcTextCleanup, "[TIMING] Ollama model load: %ss",
                   qUtf8Printable(formatSeconds(nanosecondsToSeconds(*load), 2)));
    }
    qCInfo(lcTextCleanup, "[TIMING] Ollama network round-trip: %ss", qUtf8Printable(formatSeconds(roundTrip, 2)));

    const auto content = object ? jsonString(object->value(u"message"_s).toObject().value(u"content"_s)) : std::nullopt;
    if (!content || !object->value(u"message"_s).isObject()) {
        qCCritical(lcTextCleanup, "Failed to parse Ollama response");
        co_return text;
    }
    // A text cut off at the token limit would be pasted as if it were the whole dictation.
    if (object->value(u"done_reason"_s).toString() == u"length"_s) {
        qCCritical(lcTextCleanup, "Ollama answer cut off at the token limit");
        co_return text;
    }
    const QString result = content->trimmed();
    qCInfo(lcTextCleanup, "[TIMING] Cleanup total: %ss — %lld → %lld chars",
           qUtf8Printable(formatSeconds(double(started.nsecsElapsed()) / 1e9, 2)), perceivedLength(text),
           perceivedLength(result));
    co_return result;
}
