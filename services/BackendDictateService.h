#pragma once

#include "core/AppContext.h"
#include "services/HttpExchange.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// The backend's answer to one one-shot dictation.
struct DictateResult {
    QString rawText;
    std::optional<QString> cleanedText;
    qint64 sttMs = 0;
    qint64 cleanupMs = 0;
    qint64 totalMs = 0;
    QString sttProvider;
    std::optional<QString> cleanupModel;
    double audioDurationS = 0.0;
    qint64 cleanupInputTokens = 0;
    qint64 cleanupOutputTokens = 0;
};

// What "/dictate" gave: a result, or a short error kind ("http_<code>", "timeout", "no_network", ...); exactly
// one of the two is present.
struct DictateOutcome {
    std::optional<DictateResult> result;
    std::optional<QString> errorKind;
    // Set when the request was resent after HTTP 401 with a token from the token refresher: the caller's
    // token has expired, and every later call of this dictation (usage report, log row, audio) must use this
    // one. Present whether or not the resend succeeded.
    std::optional<QString> refreshedAccessToken;
};

// What "/report-usage" charged, and the balance after the charge.
struct UsageRecord {
    qint64 costUnits = 0;
    qint64 sttCostUnits = 0;
    qint64 cleanupCostUnits = 0;
    qint64 balanceUnits = 0;
};

// What "/report-usage" gave: the record on success, none on any failure.
struct UsageOutcome {
    std::optional<UsageRecord> usage;
    // Set when the report was resent after HTTP 401 with a token from the token refresher, whether or not the
    // resend succeeded: the log row and its audio that follow must carry this one (see DictateOutcome).
    std::optional<QString> refreshedAccessToken;
};

// Time-outs of the two endpoints. The dictation's grows with its body: body bytes / bytesPerSecond + base,
// at least the floor. These are transfer time-outs (time without progress).
struct BackendDictateTimeouts {
    std::chrono::milliseconds dictateFloor{20000};
    std::chrono::milliseconds dictateBase{10000};
    double dictateBytesPerSecond = 150000.0;
    std::chrono::milliseconds reportUsage{10000};

    [[nodiscard]] std::chrono::milliseconds dictateTimeout(qint64 bodyBytes) const;
};

// Client of the product backend's cloud-road endpoints: one-shot dictation ("/dictate") and usage reports
// ("/report-usage"). Neither operation fails: dictate reports a failure as an error kind, reportUsage as no
// record. Use it on the thread it lives on (the GUI thread); the FLAC encoding and the body are built on the
// background pool.
class BackendDictateService : public QObject
{
    Q_OBJECT
public:
    // Gets a fresh access token after an HTTP 401; no value when there is none.
    using TokenRefresher = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit BackendDictateService(BackendDictateTimeouts timeouts = {}, QObject *parent = nullptr);
    ~BackendDictateService() override;

    void setOnBalanceUpdated(std::function<void(qint64 units)> callback) { m_onBalanceUpdated = std::move(callback); }
    void setTokenRefresher(TokenRefresher refresher) { m_tokenRefresher = std::move(refresher); }

    // Sends the recording with its context in one multipart request and returns the transcript or an error kind.
    [[nodiscard]] QCoro::Task<DictateOutcome> dictate(QString wavPath, QString sttProvider,
                                                      std::optional<QString> cleanupModel, QString cleanupLevel,
                                                      std::optional<QByteArray> windowPicture,
                                                      std::optional<QString> screenText,
                                                      std::optional<AppContext> context, QString accessToken);

    // Reports what a dictation consumed; calls the balance callback and returns the record on success.
    [[nodiscard]] QCoro::Task<UsageOutcome> reportUsage(QString sttProvider,
                                                        std::optional<QString> cleanupModel, double audioDurationS,
                                                        qint64 sttMs, qint64 cleanupMs,
                                                        std::optional<qint64> cleanupInputTokens,
                                                        std::optional<qint64> cleanupOutputTokens,
                                                        std::optional<QString> idempotencyKey, QString accessToken);

    // The "/dictate" body for fixed inputs: the audio part first, then the text parts. Exposed so that the
    // exact bytes can be checked; `dictate` calls it with a fresh boundary.
    [[nodiscard]] static QByteArray buildDictateBody(const QString &boundary, const QByteArray &audio,
                                                     const QString &fileName, const QString &contentType,
                                                     const QString &sttProvider,
                                                     const std::optional<QString> &cleanupModel,
                                                     const QString &cleanupLevel,
                                                     const std::optional<QByteArray> &windowPicture,
                                                     const std::optional<QString> &screenText,
                                                     const std::optional<AppContext> &context);

private:
    // How a POST went that may have been resent once with a refreshed token.
    struct TokenRetriedExchange {
        HttpExchangeResult answer;
        std::optional<QString> refreshedAccessToken;
        bool serviceGone = false; // the service was destroyed before the answer (or the refresh) arrived
    };

    // POSTs `body`; an HTTP 401 with a token refresher set gets the token refreshed and the request sent once
    // more with it, logged as "<call> got 401 — retrying with refreshed token". The resend's answer is the one
    // returned, even when the service went away during it.
    [[nodiscard]] QCoro::Task<TokenRetriedExchange> postRetryingExpiredToken(QNetworkRequest request, QByteArray body,
                                                                             const char *call);

    BackendDictateTimeouts m_timeouts;
    QNetworkAccessManager m_network;
    std::function<void(qint64)> m_onBalanceUpdated;
    TokenRefresher m_tokenRefresher;
};
