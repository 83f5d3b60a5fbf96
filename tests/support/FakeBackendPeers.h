#pragma once

#include "FakeHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

// The product backend on a FakeHttpServer: "/checkout", "/balance", "/cleanup", "/transcribe", "/dictate",
// "/report-usage" and "/meeting-transcribe", answering as the real server does. It keeps a credit balance (10000 units to the dollar),
// charges cleanups and usage reports against it (a repeated idempotency key is charged once), refuses a
// cleanup with 402 when the balance is below its cost, and refuses every call whose bearer token it does not
// accept with 401. Tests script single answers with answerNext().
class FakeProductBackend
{
public:
    explicit FakeProductBackend(FakeHttpServer &server);
    ~FakeProductBackend();
    FakeProductBackend(const FakeProductBackend &) = delete;
    FakeProductBackend &operator=(const FakeProductBackend &) = delete;

    // Only these bearer tokens are accepted from now on (by default every non-empty token is).
    void acceptOnlyTokens(const QStringList &tokens);
    void setBalanceUnits(qint64 units);
    [[nodiscard]] qint64 balanceUnits() const;
    // The "/dictate" answer's transcript and cleaned text ("cleaned_text" is sent only when a cleanup model
    // other than "none" was asked for).
    void setDictation(const QString &rawText, const QString &cleanedText);
    // The "/cleanup" and "/transcribe" answers' texts (by default the input text unchanged, and "hello").
    void setCleanedText(const QString &text);
    void setTranscript(const QString &text);
    // The "/meeting-transcribe" answer's transcript and segments (the speakers are the segments' own).
    void setMeetingTranscript(const QString &text, const QList<QJsonObject> &segments);
    // The next request to `path` gets this answer instead of the server's own (queued in call order).
    void answerNext(const QString &path, FakeHttpServer::Response response);

    [[nodiscard]] QList<FakeHttpServer::Request> requests(const QString &path) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The hosted backend's REST tables ("dictation_logs", "cleanup_failures", "meetings", "meeting_segments") and
// object storage ("dictation-audio", "meeting-audio") on a FakeHttpServer, answering as PostgREST and Supabase
// Storage do: the gateway's 401 for a missing or wrong "apikey"; rows (one object or an array) inserted with
// 201 and an empty body, "created_at" and a missing "id" filled in, a taken "id" refused with 409 "23505", an
// unknown column with 400 PGRST204; reads with select/order/limit/offset; an expired bearer token refused
// with 401 PGRST303 (REST) or 400 with statusCode "403" (storage); an upload answered 200 {"Id","Key"}, a
// duplicate object name refused with 400 and statusCode "409" unless "x-upsert: true". Timestamps come back
// as PostgREST writes them ("...+00:00", fraction only when non-zero).
class FakeHostedBackend
{
public:
    explicit FakeHostedBackend(FakeHttpServer &server, QString publicKey = QStringLiteral("test-public-key"));
    ~FakeHostedBackend();
    FakeHostedBackend(const FakeHostedBackend &) = delete;
    FakeHostedBackend &operator=(const FakeHostedBackend &) = delete;

    [[nodiscard]] const QString &publicKey() const { return m_publicKey; }
    // Only these bearer tokens are accepted from now on (by default every non-empty token is); the others
    // count as expired.
    void acceptOnlyTokens(const QStringList &tokens);
    // Rows as the table holds them (with "id" and "created_at"); reads return them newest first.
    void addRow(const QString &table, const QJsonObject &row);
    [[nodiscard]] QList<QJsonObject> rows(const QString &table) const;
    // Stored objects by "<bucket>/<name>".
    [[nodiscard]] std::optional<QByteArray> object(const QString &bucketAndName) const;
    [[nodiscard]] QStringList objectNames() const;
    // The next request whose path begins with `pathPrefix` (e.g. "/rest/v1/dictation_logs",
    // "/storage/v1/object/") gets this answer instead (queued in call order).
    void answerNext(const QString &pathPrefix, FakeHttpServer::Response response);

private:
    struct State;
    QString m_publicKey;
    std::shared_ptr<State> m_state;
};
