#include "services/BackendAPIService.h"

// Stand-in until the backend client lands: every call yields no result.
BackendAPIService::BackendAPIService(BackendAPITimeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
{
}

BackendAPIService::~BackendAPIService() = default;

QCoro::Task<std::optional<QUrl>> BackendAPIService::createCheckout(int, QString) { co_return std::nullopt; }
QCoro::Task<std::optional<CreditBalance>> BackendAPIService::fetchBalance(QString) { co_return std::nullopt; }
QCoro::Task<CleanupOutcome> BackendAPIService::requestCleanup(QString, std::optional<QString>, std::optional<QString>,
                                                              std::optional<QString>, QString, std::optional<QString>,
                                                              QString, std::optional<QString>, std::optional<qint64>)
{
    co_return CleanupOutcome{};
}
