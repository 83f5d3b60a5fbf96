#include "platform/NetworkLimits.h"

#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <limits>

std::chrono::milliseconds wholeRequestDeadline(std::chrono::milliseconds silenceLimit, qint64 uploadBytes)
{
    const qint64 uploadMs = std::max<qint64>(0, uploadBytes) * 1000 / kSlowestUploadBytesPerSecond;
    return 3 * silenceLimit + std::chrono::milliseconds(uploadMs);
}

void followRedirectsWithinOrigin(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

QPointer<ReplyLimits> ReplyLimits::watch(QNetworkReply *reply, qint64 uploadBytes, qint64 maxAnswerBytes)
{
    if (!reply)
        return {};
    // A request without a transfer time-out has no deadline either (none of ours is sent that way).
    const int silenceMs = reply->request().transferTimeout();
    const auto deadline = silenceMs > 0 ? wholeRequestDeadline(std::chrono::milliseconds(silenceMs), uploadBytes)
                                        : std::chrono::milliseconds::zero();
    return new ReplyLimits(reply, deadline, maxAnswerBytes);
}

ReplyLimits::ReplyLimits(QNetworkReply *reply, std::chrono::milliseconds deadline, qint64 maxAnswerBytes)
    : QObject(reply)
    , m_reply(reply)
    , m_maxAnswerBytes(maxAnswerBytes)
{
    if (deadline.count() > 0) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        // QTimer counts in int milliseconds; a deadline past that (a huge upload) is no limit in practice.
        timer->start(int(std::min<qint64>(deadline.count(), std::numeric_limits<int>::max())));
        connect(timer, &QTimer::timeout, this, [this] { end(Exceeded::Deadline); });
    }
    // An announced length past the limit is refused before its body arrives; a body without one is counted
    // as it comes (readyRead is not throttled as the progress signal is, so the count is never behind).
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > m_maxAnswerBytes)
            end(Exceeded::AnswerSize);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        if (m_reply->bytesAvailable() > m_maxAnswerBytes)
            end(Exceeded::AnswerSize);
    });
}

void ReplyLimits::end(Exceeded why)
{
    if (m_exceeded != Exceeded::None || m_reply->isFinished())
        return;
    m_exceeded = why;
    m_reply->abort();
}
