#include "services/HaikuCleanupService.h"

HaikuCleanupService::HaikuCleanupService(QUrl endpoint, QString model, double timeoutSeconds, QString systemPrompt,
                                         QObject *parent)
    : CleanupProvider(parent)
    , m_endpoint(std::move(endpoint))
    , m_model(std::move(model))
    , m_timeoutSeconds(timeoutSeconds)
    , m_systemPrompt(std::move(systemPrompt))
{
}

QString HaikuCleanupService::defaultSystemPrompt()
{
    return {};
}

// Stand-in until the LLM cleanup lands: the input unchanged.
QCoro::Task<QString> HaikuCleanupService::clean(QString text, std::optional<QByteArray>, std::optional<AppContext>)
{
    co_return text;
}
