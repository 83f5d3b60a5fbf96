#pragma once

#include "core/CleanupProvider.h"
#include "core/RegexCleanupService.h"
#include "services/NetworkErrors.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <functional>

class BackendAPIService;

// Cleanup by the product backend's LLM; on any failure the rule-based cleanup of the same text. Failures are
// recorded as rows of the hosted backend's "cleanup_failures" table, without waiting for them.
class BackendCleanupService : public CleanupProvider
{
    Q_OBJECT
public:
    // `failureReportTimeout` bounds each failure row's upload.
    explicit BackendCleanupService(BackendAPIService *api,
                                   std::chrono::milliseconds failureReportTimeout = std::chrono::seconds(5),
                                   QObject *parent = nullptr);

    [[nodiscard]] QString accessToken() const { return m_accessToken; }
    void setAccessToken(QString token) { m_accessToken = std::move(token); }
    void setOnBalanceUpdated(std::function<void(qint64 units)> callback) { m_onBalanceUpdated = std::move(callback); }
    void setOnInsufficientCredits(std::function<void()> callback) { m_onInsufficientCredits = std::move(callback); }

    // What the server is asked for: the cleanup level's raw value ("standard" unless set), the model, the
    // text around the cursor, and the speech-to-text provider and time that produced the text.
    void setCleanupLevel(QString level) { m_cleanupLevel = std::move(level); }
    void setCleanupModel(std::optional<QString> model) { m_cleanupModel = std::move(model); }
    void setScreenText(std::optional<QString> text) { m_screenText = std::move(text); }
    void setSttProvider(std::optional<QString> provider) { m_sttProvider = std::move(provider); }
    void setSttMs(std::optional<qint64> ms) { m_sttMs = ms; }

    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture,
                                             std::optional<AppContext> context) override;

    // The short error kind a failure row carries for a failed request: "timeout", "connection_error",
    // "cancelled", "network_error" or "unknown", from the words of its description.
    [[nodiscard]] static QString classifyCleanupError(const NetworkFailure &failure);

    // Posts one "cleanup_failures" row; the task ends when the exchange has. The provider never waits for
    // it: it detaches the task and returns at once. Nothing is sent without the hosted backend's
    // configuration or an access token, and the answer is never looked at.
    [[nodiscard]] QCoro::Task<> reportCleanupFailure(const QString &errorType, const QString &errorMessage,
                                                     qint64 elapsedMs, qint64 screenshotKB);

private:
    BackendAPIService *m_api;
    std::chrono::milliseconds m_failureReportTimeout;
    RegexCleanupService m_regexFallback;
    QNetworkAccessManager m_network;
    QString m_accessToken;
    std::optional<QString> m_sttProvider;
    std::optional<qint64> m_sttMs;
    QString m_cleanupLevel = QStringLiteral("standard");
    std::optional<QString> m_cleanupModel;
    std::optional<QString> m_screenText;
    std::function<void(qint64)> m_onBalanceUpdated;
    std::function<void()> m_onInsufficientCredits;
};
