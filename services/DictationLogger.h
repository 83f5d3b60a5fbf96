#pragma once

#include "services/DictationLog.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Writers and reader of dictation log rows in the hosted backend. Stateless: the base URL and public key
// come from the configuration.
namespace DictationLogger {

// One page of rows, newest first; no list when anything fails.
[[nodiscard]] QCoro::Task<std::optional<QList<DictationLog>>> fetchDictationLogs(int limit, int offset,
                                                                                 QString accessToken);
// The "sub" claim of the access token.
[[nodiscard]] std::optional<QString> userIdFromAccessToken(const QString &accessToken);

} // namespace DictationLogger
