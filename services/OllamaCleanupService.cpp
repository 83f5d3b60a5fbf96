#include "services/OllamaCleanupService.h"

OllamaCleanupService::OllamaCleanupService(QUrl baseUrl, QString model, double timeoutSeconds, QString systemPrompt,
                                           QString executablePath, ProcessLauncher *launcher, QObject *parent)
    : CleanupProvider(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_model(std::move(model))
    , m_timeoutSeconds(timeoutSeconds)
    , m_systemPrompt(std::move(systemPrompt))
    , m_executablePath(std::move(executablePath))
    , m_launcher(launcher)
{
}

QString OllamaCleanupService::defaultSystemPrompt()
{
    return {};
}

// Stand-ins until the local LLM server provider lands.
QCoro::Task<bool> OllamaCleanupService::checkOllamaAvailable() { co_return false; }
QCoro::Task<> OllamaCleanupService::startOllamaServer() { co_return; }
QCoro::Task<QString> OllamaCleanupService::clean(QString text, std::optional<QByteArray>, std::optional<AppContext>)
{
    co_return text;
}
