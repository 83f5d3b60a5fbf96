#include "services/BackendAPIService.h"

// Stand-in until the backend client lands: every call yields no result.
BackendAPIService::BackendAPIService(QObject *parent)
    : QObject(parent)
{
}

BackendAPIService::~BackendAPIService() = default;

QCoro::Task<std::optional<QUrl>> BackendAPIService::createCheckout(int, QString) { co_return std::nullopt; }
QCoro::Task<std::optional<CreditBalance>> BackendAPIService::fetchBalance(QString) { co_return std::nullopt; }
