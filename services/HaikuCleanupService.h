#pragma once

#include "core/CleanupProvider.h"

#include <QNetworkAccessManager>
#include <QStringList>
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
    // Words whose exact spelling the model is told to use.
    [[nodiscard]] QStringList customDictionary() const { return m_customDictionary; }
    void setCustomDictionary(QStringList words) { m_customDictionary = std::move(words); }

    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture,
                                             std::optional<AppContext> context) override;

    // The first, longer cleanup system prompt.
    [[nodiscard]] static QString defaultSystemPrompt();

private:
    [[nodiscard]] QString userText(const QString &text, const std::optional<AppContext> &context) const;

    QUrl m_endpoint;
    QString m_model;
    double m_timeoutSeconds;
    QString m_systemPrompt;
    QString m_apiKey;
    QStringList m_customDictionary;
    QNetworkAccessManager m_network;
};
