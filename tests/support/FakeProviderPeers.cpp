#include "FakeProviderPeers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

FakeHttpServer::Response json(int status, const QJsonObject &object, const QString &contentType = u"application/json"_s)
{
    FakeHttpServer::Response response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    response.contentType = contentType;
    return response;
}

} // namespace

FakeHttpServer::Response anthropicMessage(const QString &text, const QString &stopReason, bool withUsage)
{
    QJsonObject message{
        {u"id"_s, u"msg_01XFDUDYJgAACzvnptvVoYEL"_s},
        {u"type"_s, u"message"_s},
        {u"role"_s, u"assistant"_s},
        {u"model"_s, u"claude-haiku-4-5-20251001"_s},
        {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}}}},
        {u"stop_reason"_s, stopReason},
        {u"stop_sequence"_s, QJsonValue::Null},
    };
    if (withUsage) {
        message.insert(u"usage"_s, QJsonObject{{u"input_tokens"_s, 412},
                                                {u"cache_creation_input_tokens"_s, 0},
                                                {u"cache_read_input_tokens"_s, 0},
                                                {u"output_tokens"_s, 17},
                                                {u"service_tier"_s, u"standard"_s}});
    }
    auto response = json(200, message);
    response.headers.insert(u"request-id"_s, u"req_011CSHoEeqs5C35K2UUqR7Fy"_s);
    return response;
}

FakeHttpServer::Response anthropicError(int status, const QString &type, const QString &message)
{
    auto response = json(status, QJsonObject{
                                     {u"type"_s, u"error"_s},
                                     {u"error"_s, QJsonObject{{u"type"_s, type}, {u"message"_s, message}}},
                                     {u"request_id"_s, u"req_011CSHoEeqs5C35K2UUqR7Fy"_s},
                                 });
    response.headers.insert(u"request-id"_s, u"req_011CSHoEeqs5C35K2UUqR7Fy"_s);
    return response;
}

FakeHttpServer::Response openAiTranscription(const QString &text)
{
    return json(200, QJsonObject{
                         {u"text"_s, text},
                         {u"usage"_s, QJsonObject{{u"type"_s, u"tokens"_s},
                                                  {u"input_tokens"_s, 14},
                                                  {u"output_tokens"_s, 45},
                                                  {u"total_tokens"_s, 59}}},
                     });
}

FakeHttpServer::Response groqTranscription(const QString &text)
{
    return json(200, QJsonObject{{u"text"_s, text}, {u"x_groq"_s, QJsonObject{{u"id"_s, u"req_01jx3k"_s}}}});
}

FakeHttpServer::Response openAiStyleError(int status, const QString &type, const QString &code, const QString &message)
{
    return json(status, QJsonObject{{u"error"_s, QJsonObject{{u"message"_s, message}, {u"type"_s, type}, {u"code"_s, code}}}});
}

FakeHttpServer::Response ollamaTags(const QStringList &modelNames)
{
    QJsonArray models;
    for (const QString &name : modelNames) {
        models.append(QJsonObject{
            {u"name"_s, name},
            {u"model"_s, name},
            {u"modified_at"_s, u"2025-05-04T17:37:44.706015396-07:00"_s},
            {u"size"_s, 2019393189},
            {u"digest"_s, u"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72"_s},
            {u"details"_s, QJsonObject{{u"format"_s, u"gguf"_s}, {u"parameter_size"_s, u"4B"_s}}},
        });
    }
    return json(200, QJsonObject{{u"models"_s, models}}, u"application/json; charset=utf-8"_s);
}

FakeHttpServer::Response ollamaChat(const QString &content, const QString &doneReason, bool withMetrics)
{
    QJsonObject answer{
        {u"model"_s, u"qwen3.5:4b"_s},
        {u"created_at"_s, u"2026-01-01T09:30:12.416799Z"_s},
        {u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, content}}},
        {u"done"_s, true},
        {u"done_reason"_s, doneReason},
    };
    if (withMetrics) {
        answer.insert(u"total_duration"_s, qint64(5191566416));
        answer.insert(u"load_duration"_s, 2154458);
        answer.insert(u"prompt_eval_count"_s, 26);
        answer.insert(u"prompt_eval_duration"_s, 383809000);
        answer.insert(u"eval_count"_s, 298);
        answer.insert(u"eval_duration"_s, qint64(4799921000));
    }
    return json(200, answer, u"application/json; charset=utf-8"_s);
}

FakeHttpServer::Response ollamaError(int status, const QString &message)
{
    return json(status, QJsonObject{{u"error"_s, message}}, u"application/json; charset=utf-8"_s);
}

FakeHttpServer::Response rawResponse(int status, const QByteArray &body, const QString &contentType)
{
    FakeHttpServer::Response response;
    response.status = status;
    response.body = body;
    response.contentType = contentType;
    return response;
}
