#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <chrono>

class QNetworkReply;

// What every request that carries a credential or waits for a small answer is held to, beyond its
// transfer time-out (which counts only silence, so a peer sending one byte a second would never trip it).

// The largest JSON answer read: anything beyond is no answer our clients expect, and is not held in memory.
inline constexpr qint64 kMaxJsonAnswerBytes = 16 * 1024 * 1024;
// The slowest upload rate the whole-request deadline allows for a request body.
inline constexpr qint64 kSlowestUploadBytesPerSecond = 100 * 1000;

// Three times the silence limit, plus the time `uploadBytes` take at the slowest allowed upload rate.
[[nodiscard]] std::chrono::milliseconds wholeRequestDeadline(std::chrono::milliseconds silenceLimit,
                                                             qint64 uploadBytes);

// Credentials ("Authorization", "apikey", "x-api-key") and bodies are sent again only to the request's own
// origin: Qt's default policy would follow a redirect to any host with the headers and, for a 307, the body.
void followRedirectsWithinOrigin(QNetworkRequest &request);

// Watches one reply and aborts it when it runs past its whole-request deadline (derived from the request's
// transfer time-out and the upload size) or its answer grows past `maxAnswerBytes`. It lives as the reply's
// child; read `exceeded()` once the reply has finished to tell these ends from others. An aborted reply
// reports OperationCanceledError, which the clients already count as a time-out.
class ReplyLimits : public QObject
{
    Q_OBJECT
public:
    enum class Exceeded { Invalid, None, Deadline, AnswerSize };

    static QPointer<ReplyLimits> watch(QNetworkReply *reply, qint64 uploadBytes,
                                       qint64 maxAnswerBytes = kMaxJsonAnswerBytes);

    [[nodiscard]] Exceeded exceeded() const { return m_exceeded; }

private:
    ReplyLimits(QNetworkReply *reply, std::chrono::milliseconds deadline, qint64 maxAnswerBytes);
    void end(Exceeded why);

    QNetworkReply *m_reply;
    qint64 m_maxAnswerBytes;
    Exceeded m_exceeded = Exceeded::None;
};

// What a finished reply's limits say, for a reply that may have none.
[[nodiscard]] inline ReplyLimits::Exceeded exceededLimit(const QPointer<ReplyLimits> &limits)
{
    return limits ? limits->exceeded() : ReplyLimits::Exceeded::None;
}
