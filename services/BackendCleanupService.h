#pragma once

#include "core/CleanupProvider.h"
#include "core/RegexCleanupService.h"

#include <functional>

class BackendAPIService;

// Cleanup by the product backend's LLM; on any failure the rule-based cleanup of the same text.
class BackendCleanupService : public CleanupProvider
{
    Q_OBJECT
public:
    explicit BackendCleanupService(BackendAPIService *api, QObject *parent = nullptr);

    [[nodiscard]] QString accessToken() const { return m_accessToken; }
    void setAccessToken(QString token) { m_accessToken = std::move(token); }
    void setOnBalanceUpdated(std::function<void(qint64 units)> callback) { m_onBalanceUpdated = std::move(callback); }
    void setOnInsufficientCredits(std::function<void()> callback) { m_onInsufficientCredits = std::move(callback); }

    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture,
                                             std::optional<AppContext> context) override;

private:
    BackendAPIService *m_api;
    RegexCleanupService m_regexFallback;
    QString m_accessToken;
    std::function<void(qint64)> m_onBalanceUpdated;
    std::function<void()> m_onInsufficientCredits;
};
