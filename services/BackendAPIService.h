#pragma once

#include "services/NetworkErrors.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <variant>

// The user's credit balance as the product backend reports it.
struct CreditBalance {
    qint64 units = 0;
    double dollars = 0.0;
};

// The server's breakdown of a cleanup's processing time, in milliseconds.
struct CleanupTiming {
    qint64 creditCheckMs = 0;
    qint64 anthropicApiMs = 0;
    qint64 pricingMs = 0;
    qint64 deductMs = 0;
    qint64 totalMs = 0;
};

// The server's answer to a cleanup request.
struct CleanupResponse {
    QString text;
    qint64 costUnits = 0;
    qint64 balanceUnits = 0;
    double latencySeconds = 0.0;
    std::optional<CleanupTiming> timing;
    qint64 screenshotSizeKB = 0;
};

// The server answered 402: the user's credits are exhausted.
struct InsufficientCreditsError {
    [[nodiscard]] static QString description() { return QStringLiteral("Insufficient credits"); }
};

// What a cleanup request gave: a response; or an error (insufficient credits, or the exchange itself failed);
// or neither, when the server's answer was rejected or unreadable (already logged).
struct CleanupOutcome {
    using Error = std::variant<InsufficientCreditsError, NetworkFailure>;

    std::optional<CleanupResponse> response;
    std::optional<Error> error;

    [[nodiscard]] bool insufficientCredits() const
    { return error && std::holds_alternative<InsufficientCreditsError>(*error); }
    [[nodiscard]] const NetworkFailure *requestFailure() const
    { return error ? std::get_if<NetworkFailure>(&*error) : nullptr; }
};

// Per-request time-outs (transfer time-outs: the time without progress that ends a request).
struct BackendAPITimeouts {
    std::chrono::milliseconds checkout{15000};
    std::chrono::milliseconds balance{10000};
    std::chrono::milliseconds cleanup{5000};
};

// Client of the product backend for checkout, balance and server-side cleanup. The base URL is looked up at
// each call ("BACKEND_URL_PRODUCTION"). Calls are independent; any number may run at once. Use it on the
// thread it lives on (the GUI thread): its I/O is asynchronous there.
class BackendAPIService : public QObject
{
    Q_OBJECT
public:
    explicit BackendAPIService(BackendAPITimeouts timeouts = {}, QObject *parent = nullptr);
    ~BackendAPIService() override;

    // The checkout page for buying `amountCents`, or no value (every failure logged).
    [[nodiscard]] QCoro::Task<std::optional<QUrl>> createCheckout(int amountCents, QString accessToken);
    // The balance, or no value.
    [[nodiscard]] QCoro::Task<std::optional<CreditBalance>> fetchBalance(QString accessToken);
    // Arguments in the endpoint's documented order: text, picture (Base64), screen text, application
    // category, cleanup level, model, access token, speech-to-text provider, speech-to-text milliseconds.
    [[nodiscard]] QCoro::Task<CleanupOutcome> requestCleanup(QString text, std::optional<QString> screenshotBase64,
                                                             std::optional<QString> screenText,
                                                             std::optional<QString> appContext,
                                                             QString cleanupLevel,
                                                             std::optional<QString> cleanupModel,
                                                             QString accessToken,
                                                             std::optional<QString> sttProvider,
                                                             std::optional<qint64> sttMs);

private:
    BackendAPITimeouts m_timeouts;
    QNetworkAccessManager m_network;
};
