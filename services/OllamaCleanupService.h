#pragma once

#include "core/CleanupProvider.h"

#include <QUrl>

class ProcessLauncher;

// Cleanup through the local LLM server; on any failure the input text unchanged. The start-up only checks
// that the server answers and launches it when it does not.
class OllamaCleanupService : public CleanupProvider
{
    Q_OBJECT
public:
    OllamaCleanupService(QUrl baseUrl, QString model, double timeoutSeconds, QString systemPrompt,
                         QString executablePath, ProcessLauncher *launcher, QObject *parent = nullptr);

    [[nodiscard]] QCoro::Task<bool> checkOllamaAvailable();
    [[nodiscard]] QCoro::Task<> startOllamaServer();

    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture,
                                             std::optional<AppContext> context) override;

    // The second, shorter cleanup system prompt.
    [[nodiscard]] static QString defaultSystemPrompt();

private:
    QUrl m_baseUrl;
    QString m_model;
    double m_timeoutSeconds;
    QString m_systemPrompt;
    QString m_executablePath;
    ProcessLauncher *m_launcher;
};
