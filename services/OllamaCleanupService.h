#pragma once

#include "core/CleanupProvider.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>

class ProcessLauncher;

// Cleanup through the local LLM server; on any failure the input text unchanged. The start-up only checks
// that the server answers and launches it when it does not.
class OllamaCleanupService : public CleanupProvider
{
    Q_OBJECT
public:
    // `executablePath`: the server program started with the single argument "serve"; `launcher` may be
    // null, which makes the launch do nothing.
    OllamaCleanupService(QUrl baseUrl, QString model, double timeoutSeconds, QString systemPrompt,
                         QString executablePath, ProcessLauncher *launcher,
                         std::chrono::milliseconds availabilityTimeout = std::chrono::seconds(3),
                         QObject *parent = nullptr);

    // True when the server answers and lists a model whose name begins with the configured model name.
    [[nodiscard]] QCoro::Task<bool> checkOllamaAvailable();
    // Starts the server process and returns at once; a failed launch is ignored.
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
    std::chrono::milliseconds m_availabilityTimeout;
    QNetworkAccessManager m_network;
};
