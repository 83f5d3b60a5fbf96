#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// The user's credit balance as the product backend reports it.
struct CreditBalance {
    qint64 units = 0;
    double dollars = 0.0;
};

// Client of the product backend for checkout, balance and server-side cleanup.
class BackendAPIService : public QObject
{
    Q_OBJECT
public:
    explicit BackendAPIService(QObject *parent = nullptr);
    ~BackendAPIService() override;

    [[nodiscard]] QCoro::Task<std::optional<QUrl>> createCheckout(int amountCents, QString accessToken);
    [[nodiscard]] QCoro::Task<std::optional<CreditBalance>> fetchBalance(QString accessToken);
};
