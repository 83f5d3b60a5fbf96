#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The backend's answer to one one-shot dictation.
struct DictateResult {
    QString rawText;
    std::optional<QString> cleanedText;
    qint64 sttMs = 0;
    qint64 cleanupMs = 0;
    qint64 totalMs = 0;
    QString sttProvider;
    std::optional<QString> cleanupModel;
    double audioDurationS = 0.0;
    qint64 cleanupInputTokens = 0;
    qint64 cleanupOutputTokens = 0;
};

// What "/dictate" gave: a result, or a short error kind ("http_<code>", "timeout", "no_network", ...).
struct DictateOutcome {
    std::optional<DictateResult> result;
    std::optional<QString> errorKind;
};

// Client of the backend's cloud-road endpoints: one-shot dictation and usage reports.
class BackendDictateService : public QObject
{
    Q_OBJECT
public:
    using TokenRefresher = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit BackendDictateService(QObject *parent = nullptr);
    ~BackendDictateService() override;

    void setOnBalanceUpdated(std::function<void(qint64 units)> callback) { m_onBalanceUpdated = std::move(callback); }
    void setTokenRefresher(TokenRefresher refresher) { m_tokenRefresher = std::move(refresher); }

protected:
    std::function<void(qint64)> m_onBalanceUpdated;
    TokenRefresher m_tokenRefresher;
};
