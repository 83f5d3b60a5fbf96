#pragma once

#include "core/CleanupProvider.h"

#include <QUrl>

// Cleanup through the LLM messages endpoint; on any failure the input text unchanged.
class HaikuCleanupService : public CleanupProvider
{
    Q_OBJECT
public:
    HaikuCleanupService(QUrl endpoint, QString model, double timeoutSeconds, QString systemPrompt,
                        QObject *parent = nullptr);

    [[nodiscard]] QString apiKey() const { return m_apiKey; }
    void setApiKey(QString apiKey) { m_apiKey = std::move(apiKey); }

    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture,
                                             std::optional<AppContext> context) override;

    // The first, longer cleanup system prompt.
    [[nodiscard]] static QString defaultSystemPrompt();

private:
    QUrl m_endpoint;
    QString m_model;
    double m_timeoutSeconds;
    QString m_systemPrompt;
    QString m_apiKey;
};
