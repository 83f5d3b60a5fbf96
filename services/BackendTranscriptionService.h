#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"

#include <QNetworkAccessManager>

#include <chrono>

// Speech-to-text through the product backend's transcription endpoint, paid with the user's credits.
class BackendTranscriptionService : public TranscriptionProvider
{
    Q_OBJECT
    Q_PROPERTY(QString accessToken READ accessToken WRITE setAccessToken NOTIFY accessTokenChanged)
    Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY providerChanged)

public:
    // The server is the configured product backend ("BACKEND_URL_PRODUCTION"), looked up at each call.
    explicit BackendTranscriptionService(const AppEnvironment &env,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                         QObject *parent = nullptr);

    [[nodiscard]] QString modelId() const override { return QStringLiteral("backend-groq"); }
    [[nodiscard]] QString modelName() const override { return QStringLiteral("Groq Whisper (via backend)"); }
    [[nodiscard]] double estimatedCostPerDictation() const override { return 0.000335; }

    [[nodiscard]] QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString &token);
    [[nodiscard]] QString provider() const { return m_provider; }
    void setProvider(const QString &provider);

    [[nodiscard]] QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) override;

Q_SIGNALS:
    void accessTokenChanged();
    void providerChanged();

private:
    const AppEnvironment &m_env;
    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager m_network;
    QString m_accessToken;
    QString m_provider = QStringLiteral("groq");
};
