#include "FakeBackendPeers.h"

#include "FakeAuthPeer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

using Response = FakeHttpServer::Response;
using Request = FakeHttpServer::Request;

Response json(int status, const QJsonObject &object)
{
    return Response{status, QJsonDocument(object).toJson(QJsonDocument::Compact), u"application/json"_s, {}, {}};
}

Response jsonArray(int status, const QJsonArray &array)
{
    return Response{status, QJsonDocument(array).toJson(QJsonDocument::Compact),
                    u"application/json; charset=utf-8"_s, {}, {}};
}

QString bearerToken(const Request &request)
{
    const QString header = request.header(u"authorization"_s);
    return header.startsWith(u"Bearer "_s) ? header.mid(7) : QString();
}

// Accepted bearer tokens: every non-empty one until a test names the accepted ones.
struct TokenGate {
    std::optional<QSet<QString>> accepted;

    [[nodiscard]] bool accepts(const QString &token) const
    {
        return !token.isEmpty() && (!accepted || accepted->contains(token));
    }
};

// One-shot answers scripted by a test, per key, in call order.
struct ScriptedAnswers {
    QMap<QString, QList<Response>> queued;

    std::optional<Response> take(const QString &path)
    {
        for (auto it = queued.begin(); it != queued.end(); ++it) {
            if (path.startsWith(it.key()) && !it->isEmpty())
                return it->takeFirst();
        }
        return std::nullopt;
    }
};

} // namespace

// --- product backend ------------------------------------------------------------------------------------

struct FakeProductBackend::State {
    FakeHttpServer *server = nullptr;
    mutable std::mutex mutex;
    TokenGate tokens;
    ScriptedAnswers scripted;
    qint64 balanceUnits = 500000;
    QString rawText = u"hello world"_s;
    QString cleanedText = u"Hello world."_s;
    std::optional<QString> cleanupText;
    QString transcript = u"hello"_s;
    QString meetingTranscript = u"Ada: Shall we start? Grace: Yes."_s;
    QList<QJsonObject> meetingSegments{
        {{u"speaker"_s, u"A"_s}, {u"start_ms"_s, 0}, {u"end_ms"_s, 1400}, {u"text"_s, u"Shall we start?"_s},
         {u"segment_index"_s, 0}},
        {{u"speaker"_s, u"B"_s}, {u"start_ms"_s, 1600}, {u"end_ms"_s, 2300}, {u"text"_s, u"Yes."_s},
         {u"segment_index"_s, 1}}};
    QMap<QString, QJsonObject> usageByIdempotencyKey;

    static constexpr qint64 kUnitsPerDollar = 10000;
    static constexpr qint64 kCleanupCostUnits = 12;
    static constexpr qint64 kSttCostUnits = 30;

    QJsonObject balanceObject() const
    {
        return {{u"balance_units"_s, balanceUnits}, {u"balance_dollars"_s, double(balanceUnits) / kUnitsPerDollar}};
    }

    Response handle(const QString &path, const Request &request)
    {
        std::lock_guard lock(mutex);
        if (std::optional<Response> scriptedAnswer = scripted.take(path))
            return *scriptedAnswer;
        if (!tokens.accepts(bearerToken(request)))
            return json(401, {{u"error"_s, u"Invalid or expired token"_s}});
        if (path == u"/balance")
            return json(200, balanceObject());
        if (path == u"/checkout")
            return checkout(request);
        if (path == u"/cleanup")
            return cleanup(request);
        if (path == u"/transcribe")
            return transcribe(request);
        if (path == u"/dictate")
            return dictate(request);
        if (path == u"/meeting-transcribe")
            return meetingTranscribe(request);
        return reportUsage(request);
    }

    static std::optional<QJsonObject> bodyObject(const Request &request)
    {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        if (!document.isObject())
            return std::nullopt;
        return document.object();
    }

    Response checkout(const Request &request)
    {
        const std::optional<QJsonObject> body = bodyObject(request);
        if (!body || !body->value(u"amount_cents").isDouble() || body->value(u"amount_cents").toInt() <= 0)
            return json(400, {{u"error"_s, u"amount_cents must be a positive integer"_s}});
        const QString url = u"https://checkout.stripe.com/c/pay/cs_test_"_s
                            + QString::number(body->value(u"amount_cents").toInt());
        return json(200, {{u"checkout_url"_s, url}});
    }

    Response cleanup(const Request &request)
    {
        const std::optional<QJsonObject> body = bodyObject(request);
        if (!body || !body->value(u"text").isString() || !body->value(u"cleanup_level").isString())
            return json(400, {{u"error"_s, u"text and cleanup_level are required"_s}});
        if (balanceUnits < kCleanupCostUnits)
            return json(402, {{u"error"_s, u"Insufficient credits"_s}, {u"balance_units"_s, balanceUnits}});
        balanceUnits -= kCleanupCostUnits;
        const qint64 screenshotBytes =
            QByteArray::fromBase64(body->value(u"screenshot_base64").toString().toLatin1()).size();
        return json(200, {{u"text"_s, cleanupText.value_or(body->value(u"text").toString())},
                          {u"cost_units"_s, kCleanupCostUnits},
                          {u"balance_units"_s, balanceUnits},
                          {u"latency_seconds"_s, 0.42},
                          {u"screenshot_size_bytes"_s, screenshotBytes},
                          {u"timing"_s, QJsonObject{{u"credit_check_ms"_s, 8}, {u"anthropic_api_ms"_s, 390},
                                                    {u"pricing_ms"_s, 1}, {u"deduct_ms"_s, 12},
                                                    {u"total_ms"_s, 420}}}});
    }

    Response transcribe(const Request &request)
    {
        if (!request.part(u"audio"_s))
            return json(400, {{u"error"_s, u"audio file is required"_s}});
        return json(200, {{u"text"_s, transcript}, {u"provider"_s, request.query.value(u"provider"_s)}});
    }

    Response dictate(const Request &request)
    {
        const FakeHttpServer::Part *audio = request.part(u"audio"_s);
        if (!audio || audio->content.isEmpty())
            return json(400, {{u"error"_s, u"audio file is required"_s}});
        const FakeHttpServer::Part *model = request.part(u"cleanup_model"_s);
        const bool cleans = model && model->content != "none";
        QJsonObject answer{{u"raw_text"_s, rawText},
                           {u"stt_ms"_s, 310},
                           {u"cleanup_ms"_s, cleans ? 420 : 0},
                           {u"total_ms"_s, cleans ? 760 : 330},
                           {u"audio_duration_s"_s, 2.5},
                           {u"cleanup_input_tokens"_s, cleans ? 812 : 0},
                           {u"cleanup_output_tokens"_s, cleans ? 14 : 0}};
        if (cleans)
            answer.insert(u"cleaned_text"_s, cleanedText);
        return json(200, answer);
    }

    Response meetingTranscribe(const Request &request)
    {
        const FakeHttpServer::Part *audio = request.part(u"audio"_s);
        const FakeHttpServer::Part *provider = request.part(u"provider"_s);
        if (!audio || audio->content.isEmpty() || !provider)
            return json(400, {{u"error"_s, u"audio file and provider are required"_s}});
        QJsonArray segments;
        QJsonArray speakers;
        for (const QJsonObject &segment : meetingSegments) {
            segments.append(segment);
            const QJsonValue speaker = segment.value(u"speaker");
            if (speaker.isString() && !speakers.contains(speaker))
                speakers.append(speaker);
        }
        return json(200, {{u"transcript_text"_s, meetingTranscript},
                          {u"segments"_s, segments},
                          {u"speakers"_s, speakers},
                          {u"audio_duration_s"_s, 3.0},
                          {u"transcription_ms"_s, 2150}});
    }

    Response reportUsage(const Request &request)
    {
        const std::optional<QJsonObject> body = bodyObject(request);
        if (!body || !body->value(u"stt_provider").isString() || !body->contains(u"cleanup_model"))
            return json(400, {{u"error"_s, u"stt_provider and cleanup_model are required"_s}});
        const QString key = body->value(u"idempotency_key").toString();
        if (!key.isEmpty() && usageByIdempotencyKey.contains(key))
            return json(200, usageByIdempotencyKey.value(key));
        const qint64 cleanupCost = body->value(u"cleanup_model").isString() ? kCleanupCostUnits : 0;
        balanceUnits -= kSttCostUnits + cleanupCost;
        const QJsonObject answer{{u"cost_units"_s, kSttCostUnits + cleanupCost},
                                 {u"stt_cost_units"_s, kSttCostUnits},
                                 {u"cleanup_cost_units"_s, cleanupCost},
                                 {u"balance_units"_s, balanceUnits}};
        if (!key.isEmpty())
            usageByIdempotencyKey.insert(key, answer);
        return json(200, answer);
    }
};

FakeProductBackend::FakeProductBackend(FakeHttpServer &server)
    : m_state(std::make_shared<State>())
{
    m_state->server = &server;
    const std::weak_ptr<State> weak = m_state;
    const QList<std::pair<QString, QString>> routes{{u"POST"_s, u"/checkout"_s},   {u"GET"_s, u"/balance"_s},
                                                    {u"POST"_s, u"/cleanup"_s},    {u"POST"_s, u"/transcribe"_s},
                                                    {u"POST"_s, u"/dictate"_s},    {u"POST"_s, u"/report-usage"_s},
                                                    {u"POST"_s, u"/meeting-transcribe"_s}};
    for (const auto &[method, path] : routes) {
        server.route(method, path, FakeHttpServer::Handler([weak, path](const Request &request) {
                         if (const auto state = weak.lock())
                             return state->handle(path, request);
                         return Response{503, {}, u"text/plain"_s, {}, {}};
                     }));
    }
}

FakeProductBackend::~FakeProductBackend() = default;

void FakeProductBackend::acceptOnlyTokens(const QStringList &tokens)
{
    std::lock_guard lock(m_state->mutex);
    m_state->tokens.accepted = QSet<QString>(tokens.cbegin(), tokens.cend());
}

void FakeProductBackend::setBalanceUnits(qint64 units)
{
    std::lock_guard lock(m_state->mutex);
    m_state->balanceUnits = units;
}

qint64 FakeProductBackend::balanceUnits() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->balanceUnits;
}

void FakeProductBackend::setDictation(const QString &rawText, const QString &cleanedText)
{
    std::lock_guard lock(m_state->mutex);
    m_state->rawText = rawText;
    m_state->cleanedText = cleanedText;
}

void FakeProductBackend::setCleanedText(const QString &text)
{
    std::lock_guard lock(m_state->mutex);
    m_state->cleanupText = text;
}

void FakeProductBackend::setTranscript(const QString &text)
{
    std::lock_guard lock(m_state->mutex);
    m_state->transcript = text;
}

void FakeProductBackend::setMeetingTranscript(const QString &text, const QList<QJsonObject> &segments)
{
    std::lock_guard lock(m_state->mutex);
    m_state->meetingTranscript = text;
    m_state->meetingSegments = segments;
}

void FakeProductBackend::answerNext(const QString &path, FakeHttpServer::Response response)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripted.queued[path].append(std::move(response));
}

QList<FakeHttpServer::Request> FakeProductBackend::requests(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : m_state->server->requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

// --- hosted backend: REST and storage ----------------------------------------------------------------------

struct FakeHostedBackend::State {
    QString publicKey;
    mutable std::mutex mutex;
    TokenGate tokens;
    ScriptedAnswers scripted;
    QMap<QString, QList<QJsonObject>> tables;
    QMap<QString, QByteArray> objects;
    qint64 clockSeconds = 1767259800; // 2026-01-01T09:30:00Z, one second further for every row

    static const QMap<QString, QSet<QString>> &columns()
    {
        static const QMap<QString, QSet<QString>> known{
            {u"dictation_logs"_s,
             {u"id"_s, u"created_at"_s, u"user_id"_s, u"raw_text"_s, u"cleaned_text"_s, u"cleanup_level"_s,
              u"source"_s, u"app_version"_s, u"audio_size_bytes"_s, u"stt_provider"_s, u"stt_ms"_s, u"cleanup_ms"_s,
              u"total_ms"_s, u"app_context"_s, u"audio_url"_s, u"audio_duration_s"_s, u"screen_text"_s,
              u"cleanup_model"_s, u"network_overhead_ms"_s, u"cost_units"_s, u"stt_cost_units"_s,
              u"cleanup_cost_units"_s, u"cleanup_input_tokens"_s, u"cleanup_output_tokens"_s,
              u"fallback_reason"_s}},
            {u"cleanup_failures"_s,
             {u"id"_s, u"created_at"_s, u"user_id"_s, u"error_type"_s, u"error_message"_s, u"elapsed_ms"_s,
              u"screenshot_kb"_s, u"stt_provider"_s, u"stt_ms"_s}},
            {u"meetings"_s,
             {u"id"_s, u"created_at"_s, u"user_id"_s, u"title"_s, u"status"_s, u"started_at"_s, u"ended_at"_s,
              u"duration_s"_s, u"audio_size_bytes"_s, u"audio_format"_s, u"app_version"_s, u"source"_s,
              u"audio_url"_s, u"stt_provider"_s, u"transcription_ms"_s, u"transcript_text"_s}},
            {u"meeting_segments"_s,
             {u"id"_s, u"created_at"_s, u"meeting_id"_s, u"user_id"_s, u"speaker"_s, u"start_ms"_s, u"end_ms"_s,
              u"text"_s, u"segment_index"_s}},
        };
        return known;
    }

    static Response postgrestError(int status, const QString &code, const QString &message)
    {
        return json(status, {{u"code"_s, code}, {u"details"_s, QJsonValue::Null}, {u"hint"_s, QJsonValue::Null},
                             {u"message"_s, message}});
    }

    static Response storageError(const QString &statusCode, const QString &error, const QString &message,
                                 const QString &code)
    {
        // Written by hand: the real service sends its keys in this order.
        const auto text = [](const QString &value) {
            return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        };
        return Response{400,
                        "{\"statusCode\":" + text(statusCode) + ",\"error\":" + text(error) + ",\"message\":"
                            + text(message) + ",\"code\":" + text(code) + "}",
                        u"application/json"_s, {}, {}};
    }

    std::optional<Response> gateway(const Request &request) const { return hostedGatewayRefusal(request, publicKey); }

    QString nextTimestamp()
    {
        return QDateTime::fromSecsSinceEpoch(clockSeconds++, Qt::UTC).toString(Qt::ISODate).chopped(1)
               + u"+00:00"_s;
    }

    Response rest(const Request &request)
    {
        std::lock_guard lock(mutex);
        if (std::optional<Response> scriptedAnswer = scripted.take(request.path))
            return *scriptedAnswer;
        if (std::optional<Response> refused = gateway(request))
            return *refused;
        if (!tokens.accepts(bearerToken(request)))
            return postgrestError(401, u"PGRST303"_s, u"JWT expired"_s);
        const QString table = request.path.mid(QStringLiteral("/rest/v1/").size());
        if (!columns().contains(table))
            return postgrestError(404, u"PGRST205"_s, u"Could not find the table 'public.%1' in the schema cache"_s.arg(table));
        return request.method == u"GET" ? read(table, request) : insert(table, request);
    }

    // One object or an array of them, all or nothing, as PostgREST inserts. A row keeps the "id" it was
    // sent with; the table fills in the others.
    Response insert(const QString &table, const Request &request)
    {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        if (!document.isObject() && !document.isArray())
            return postgrestError(400, u"PGRST102"_s, u"Empty or invalid json"_s);
        QList<QJsonObject> rows;
        if (document.isObject())
            rows.append(document.object());
        for (const QJsonValue &element : document.array()) {
            if (!element.isObject())
                return postgrestError(400, u"PGRST102"_s, u"All object keys must match"_s);
            rows.append(element.toObject());
        }
        for (QJsonObject &row : rows) {
            for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
                if (!columns().value(table).contains(it.key()))
                    return postgrestError(400, u"PGRST204"_s,
                                          u"Could not find the '%1' column of '%2' in the schema cache"_s.arg(it.key(), table));
            }
            if (!row.contains(u"id"))
                row.insert(u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces));
            const QJsonValue id = row.value(u"id");
            const QList<QJsonObject> &existing = tables[table];
            if (std::any_of(existing.cbegin(), existing.cend(), [&id](const QJsonObject &other) { return other.value(u"id") == id; }))
                return json(409, {{u"code"_s, u"23505"_s},
                                  {u"details"_s, u"Key (id)=(%1) already exists."_s.arg(id.toString())},
                                  {u"hint"_s, QJsonValue::Null},
                                  {u"message"_s, u"duplicate key value violates unique constraint \"%1_pkey\""_s.arg(table)}});
            row.insert(u"created_at"_s, nextTimestamp());
        }
        tables[table].append(rows);
        return Response{201, {}, u"application/json"_s, {{u"Content-Range"_s, u"*/*"_s}}, {}};
    }

    Response read(const QString &table, const Request &request)
    {
        QList<QJsonObject> rows = tables.value(table);
        // "order=<column>.desc" (newest first by default, as the clients ask).
        const QString order = request.query.value(u"order"_s, u"created_at.desc"_s);
        const QString orderColumn = order.section(u'.', 0, 0);
        const bool descending = order.section(u'.', 1, 1) != u"asc";
        std::stable_sort(rows.begin(), rows.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            const QString left = a.value(orderColumn).toString();
            const QString right = b.value(orderColumn).toString();
            return descending ? left > right : left < right;
        });
        const qsizetype offset = request.query.value(u"offset"_s, u"0"_s).toLongLong();
        const qsizetype limit = request.query.value(u"limit"_s, QString::number(rows.size())).toLongLong();
        const QStringList select = request.query.value(u"select"_s, u"*"_s).split(u',');
        QJsonArray page;
        for (qsizetype i = offset; i < rows.size() && i < offset + limit; ++i) {
            if (select == QStringList{u"*"_s}) {
                page.append(rows.at(i));
                continue;
            }
            QJsonObject selected;
            for (const QString &column : select) {
                if (!columns().value(table).contains(column))
                    return postgrestError(400, u"42703"_s, u"column %1.%2 does not exist"_s.arg(table, column));
                // A column the row never got reads back as null, as in the real table.
                selected.insert(column, rows.at(i).contains(column) ? rows.at(i).value(column) : QJsonValue::Null);
            }
            page.append(selected);
        }
        return jsonArray(200, page);
    }

    Response storage(const Request &request)
    {
        std::lock_guard lock(mutex);
        if (std::optional<Response> scriptedAnswer = scripted.take(request.path))
            return *scriptedAnswer;
        if (std::optional<Response> refused = gateway(request))
            return *refused;
        if (!tokens.accepts(bearerToken(request)))
            return storageError(u"403"_s, u"Unauthorized"_s, u"\"exp\" claim timestamp check failed"_s,
                                u"AccessDenied"_s);
        const QString key = request.path.mid(QStringLiteral("/storage/v1/object/").size());
        const QString bucket = key.section(u'/', 0, 0);
        if (bucket != u"dictation-audio" && bucket != u"meeting-audio")
            return storageError(u"404"_s, u"Bucket not found"_s, u"Bucket not found"_s, u"NoSuchBucket"_s);
        if (key.section(u'/', 1).isEmpty())
            return storageError(u"400"_s, u"InvalidKey"_s, u"Invalid key"_s, u"InvalidKey"_s);
        if (objects.contains(key) && request.header(u"x-upsert"_s) != u"true")
            return storageError(u"409"_s, u"Duplicate"_s, u"The resource already exists"_s, u"KeyAlreadyExists"_s);
        objects.insert(key, request.body);
        return json(200, {{u"Id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)}, {u"Key"_s, key}});
    }
};

FakeHostedBackend::FakeHostedBackend(FakeHttpServer &server, QString publicKey)
    : m_publicKey(std::move(publicKey))
    , m_state(std::make_shared<State>())
{
    m_state->publicKey = m_publicKey;
    const std::weak_ptr<State> weak = m_state;
    const auto unavailable = Response{503, {}, u"text/plain"_s, {}, {}};
    for (const QString &method : {u"GET"_s, u"POST"_s}) {
        server.routePrefix(method, u"/rest/v1/"_s, [weak, unavailable](const Request &request) {
            const auto state = weak.lock();
            return state ? state->rest(request) : unavailable;
        });
    }
    server.routePrefix(u"POST"_s, u"/storage/v1/object/"_s, [weak, unavailable](const Request &request) {
        const auto state = weak.lock();
        return state ? state->storage(request) : unavailable;
    });
}

FakeHostedBackend::~FakeHostedBackend() = default;

void FakeHostedBackend::acceptOnlyTokens(const QStringList &tokens)
{
    std::lock_guard lock(m_state->mutex);
    m_state->tokens.accepted = QSet<QString>(tokens.cbegin(), tokens.cend());
}

void FakeHostedBackend::addRow(const QString &table, const QJsonObject &row)
{
    std::lock_guard lock(m_state->mutex);
    m_state->tables[table].append(row);
}

QList<QJsonObject> FakeHostedBackend::rows(const QString &table) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->tables.value(table);
}

std::optional<QByteArray> FakeHostedBackend::object(const QString &bucketAndName) const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->objects.contains(bucketAndName))
        return std::nullopt;
    return m_state->objects.value(bucketAndName);
}

QStringList FakeHostedBackend::objectNames() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->objects.keys();
}

void FakeHostedBackend::answerNext(const QString &pathPrefix, FakeHttpServer::Response response)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripted.queued[pathPrefix].append(std::move(response));
}
