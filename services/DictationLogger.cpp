#include "services/DictationLogger.h"

// Stand-in until the dictation log client lands.
namespace DictationLogger {

QCoro::Task<> logDictation(QString, QString, QString, QString, std::optional<QString>, std::optional<QString>,
                           std::optional<QString>, std::optional<qint64>, std::optional<qint64>,
                           std::optional<qint64>, std::optional<QString>, std::optional<QString>, QString, QString,
                           DictationLoggerTimeouts)
{
    co_return;
}

QCoro::Task<> logDictationWithAudio(QString, QString, QString, QString, QByteArray, qint64, QString, QString,
                                    QString, QString, DictationLogDetails, DictationLoggerTimeouts)
{
    co_return;
}

QString audioObjectName(const QString &userId, const QDateTime &now)
{
    return userId + QLatin1Char('/') + QString::number(now.toSecsSinceEpoch()) + QStringLiteral(".wav");
}

QCoro::Task<std::optional<QList<DictationLog>>> fetchDictationLogs(int, int, QString, DictationLoggerTimeouts)
{
    co_return std::nullopt;
}

std::optional<QList<DictationLog>> decodeDictationLogs(const QByteArray &, QString *)
{
    return std::nullopt;
}

std::optional<QString> userIdFromAccessToken(const QString &)
{
    return std::nullopt;
}

} // namespace DictationLogger
