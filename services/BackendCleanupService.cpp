#include "services/BackendCleanupService.h"

BackendCleanupService::BackendCleanupService(BackendAPIService *api, QObject *parent)
    : CleanupProvider(parent)
    , m_api(api)
{
}

// Stand-in until the server cleanup lands: the rule-based fallback.
QCoro::Task<QString> BackendCleanupService::clean(QString text, std::optional<QByteArray>, std::optional<AppContext>)
{
    co_return m_regexFallback.apply(text);
}
