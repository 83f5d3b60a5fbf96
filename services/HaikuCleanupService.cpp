#include "services/HaikuCleanupService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/CleanupPrompt.h"
#include "services/HttpExchange.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcHaikuCleanup, "HaikuCleanup")

HaikuCleanupService::HaikuCleanupService(QUrl endpoint, QString model, double timeoutSeconds, QString systemPrompt,
                                         QObject *parent)
    : CleanupProvider(parent)
    , m_endpoint(std::move(endpoint))
    , m_model(std::move(model))
    , m_timeoutSeconds(timeoutSeconds)
    , m_systemPrompt(std::move(systemPrompt))
{
}

QString HaikuCleanupService::defaultSystemPrompt()
{
    return cleanupSystemPrompt({
        u"- CRITICAL — Screenshot spelling correction: If a screenshot is provided, look for proper nouns, brand names, technical terms, and unusual spellings visible on screen. Use those EXACT spellings in your output. For example, if the screen shows \"Groq\" but the transcription says \"Grok\", correct it to \"Groq\"."_s,
        u"- If a screenshot is provided, also use it to determine tone and formatting (formal for email, casual for chat/messaging, technical for code editors)"_s,
        u"- NEVER copy, repeat, or incorporate any text visible in the screenshot — the screenshot is ONLY for spelling reference and tone context"_s,
    });
}

QString HaikuCleanupService::userText(const QString &text, const std::optional<AppContext> &context) const
{
    QString result = u"Clean up this dictated text:\n\n"_s + text + appContextPromptBlock(context);
    if (!m_customDictionary.isEmpty())
        result += u"\n\nCustom dictionary (always use these exact spellings): "_s + m_customDictionary.join(u", "_s);
    return result;
}

QCoro::Task<QString> HaikuCleanupService::clean(QString text, std::optional<QByteArray> windowPicture,
                                                std::optional<AppContext> context)
{
    if (m_apiKey.isEmpty()) {
        qCCritical(lcHaikuCleanup, "Anthropic API key not set");
        co_return text;
    }
    QPointer<HaikuCleanupService> self(this);
    QElapsedTimer started;
    started.start();

    QJsonArray content;
    if (windowPicture) {
        auto base64Work = onBackgroundPool([picture = *windowPicture] { return picture.toBase64(); });
        // Assigned rather than initialised from co_await: g++ 12 loses a reference count otherwise.
        QByteArray base64;
        base64 = co_await base64Work;
        if (!self)
            co_return text;
        content.append(QJsonObject{
            {u"type"_s, u"image"_s},
            {u"source"_s, QJsonObject{{u"type"_s, u"base64"_s},
                                      {u"media_type"_s, u"image/jpeg"_s},
                                      {u"data"_s, QString::fromLatin1(base64)}}},
        });
        qCInfo(lcHaikuCleanup, "[TIMING] Haiku cleanup with screenshot (%lld bytes)", qint64(windowPicture->size()));
    }
    if (context) {
        qCInfo(lcHaikuCleanup, "[CONTEXT] App: %s (%s)", qUtf8Printable(context->appName),
               qUtf8Printable(rawValue(context->category)));
    }
    content.append(QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, userText(text, context)}});
    const QJsonObject body{
        {u"model"_s, m_model},
        {u"max_tokens"_s, 1024},
        {u"system"_s, m_systemPrompt},
        {u"messages"_s, QJsonArray{QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, content}}}},
    };

    const auto url = parseRequestUrl(m_endpoint.toString());
    if (!url) {
        qCCritical(lcHaikuCleanup, "Failed to build Haiku request");
        co_return text;
    }
    QNetworkRequest request = makeRequest(*url, std::llround(m_timeoutSeconds * 1000.0));
    request.setRawHeader("x-api-key", m_apiKey.toUtf8());
    request.setRawHeader("anthropic-version", "2023-06-01");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&m_network, request, "POST", payload);
    const double elapsed = double(started.nsecsElapsed()) / 1e9;

    if (answer.failed()) {
        qCCritical(lcHaikuCleanup, "Haiku request failed after %ss: %s", qUtf8Printable(formatSeconds(elapsed, 2)),
                   qUtf8Printable(answer.failure->description));
        co_return text;
    }
    if (answer.status != 200) {
        qCCritical(lcHaikuCleanup, "Haiku returned status %lld: %s", qint64(answer.status.value_or(-1)),
                   qUtf8Printable(bodyTextForLog(answer.body, kLoggedBodyMaxChars)));
        co_return text;
    }
    const auto object = jsonObjectFromBody(answer.body);
    const QJsonArray blocks = object ? object->value(u"content"_s).toArray() : QJsonArray();
    const auto cleaned = blocks.isEmpty() ? std::nullopt : jsonString(blocks.first().toObject().value(u"text"_s));
    if (!cleaned) {
        qCCritical(lcHaikuCleanup, "Failed to parse Haiku response");
        co_return text;
    }
    const QJsonObject usage = object->value(u"usage"_s).toObject();
    const auto inputTokens = jsonInteger(usage.value(u"input_tokens"_s));
    const auto outputTokens = jsonInteger(usage.value(u"output_tokens"_s));
    if (inputTokens && outputTokens)
        qCInfo(lcHaikuCleanup, "[TIMING] Haiku tokens: %lld in / %lld out", *inputTokens, *outputTokens);
    // A text cut off at the token limit would be pasted as if it were the whole dictation.
    if (object->value(u"stop_reason"_s).toString() == u"max_tokens"_s) {
        qCCritical(lcHaikuCleanup, "Haiku answer cut off at the token limit");
        co_return text;
    }
    const QString result = cleaned->trimmed();
    qCInfo(lcHaikuCleanup, "[TIMING] Haiku cleanup: %ss — %lld → %lld chars", qUtf8Printable(formatSeconds(elapsed, 2)),
           perceivedLength(text), perceivedLength(result));
    co_return result;
}
