#include "services/BackendDictateService.h"

// Stand-in until the one-shot dictation client lands.
std::chrono::milliseconds BackendDictateTimeouts::dictateTimeout(qint64 bodyBytes) const
{
    const double seconds = double(bodyBytes) / dictateBytesPerSecond + double(dictateBase.count()) / 1000.0;
    return std::max(dictateFloor, std::chrono::milliseconds(qint64(seconds * 1000.0)));
}

BackendDictateService::BackendDictateService(BackendDictateTimeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
{
}

BackendDictateService::~BackendDictateService() = default;

QCoro::Task<DictateOutcome> BackendDictateService::dictate(QString, QString, std::optional<QString>, QString,
                                                           std::optional<QByteArray>, std::optional<QString>,
                                                           std::optional<AppContext>, QString)
{
    co_return DictateOutcome{std::nullopt, QStringLiteral("unknown_error"), std::nullopt};
}

QCoro::Task<std::optional<UsageRecord>> BackendDictateService::reportUsage(QString, std::optional<QString>, double,
                                                                           qint64, qint64, std::optional<qint64>,
                                                                           std::optional<qint64>,
                                                                           std::optional<QString>, QString)
{
    co_return std::nullopt;
}

QByteArray BackendDictateService::buildDictateBody(const QString &, const QByteArray &, const QString &,
                                                   const QString &, const QString &, const std::optional<QString> &,
                                                   const QString &, const std::optional<QByteArray> &,
                                                   const std::optional<QString> &, const std::optional<AppContext> &)
{
    return {};
}
