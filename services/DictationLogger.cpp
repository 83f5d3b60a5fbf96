#include "services/DictationLogger.h"

// Stand-in until the dictation log client lands.
namespace DictationLogger {

QCoro::Task<std::optional<QList<DictationLog>>> fetchDictationLogs(int, int, QString)
{
    co_return std::nullopt;
}

std::optional<QString> userIdFromAccessToken(const QString &)
{
    return std::nullopt;
}

} // namespace DictationLogger
