#pragma once

#include "core/AppEnvironment.h"
#include "core/TranscriptionProvider.h"
#include "core/TranscriptionResult.h"
#include "services/HttpExchange.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// One recording on its way to a Whisper-style transcription endpoint, which takes a multipart form of "model",
// "response_format" (json), "language" (en), an optional "prompt" and the audio as "file".
struct CloudTranscriptionUpload {
    QUrl url;
    std::chrono::milliseconds timeout;
    QString apiKey;
    QString model;
    std::optional<QString> prompt;
    QString fileName;
    QString contentType;
    QByteArray audio;
};

// Sends `upload` through `network` (which must outlive the call) with the API key as bearer and reads the
// answer as readCloudTranscriptionAnswer does, its latency counted from `started`. `category` is a logging
// category, which lives as long as the program.
[[nodiscard]] QCoro::Task<TranscriptionResult> postCloudTranscription(QNetworkAccessManager *network,
                                                                      CloudTranscriptionUpload upload,
                                                                      QElapsedTimer started,
                                                                      const QLoggingCategory &category,
                                                                      QString service, QString timingLabel);

// Turns a finished upload into the provider's result: the trimmed "text" of a 200 JSON answer, or empty text
// with "Parse error", "HTTP <status>" (an answer that is not HTTP counts as status -1) or the failure's
// description. Logs the timing line or the failure under `category`, naming the service as `service`
// ("<service> request failed: ...", "Failed to parse <service> response") and the timing line's label as
// `timingLabel` ("[TIMING] <label>: <s>s — <n> chars").
[[nodiscard]] TranscriptionResult readCloudTranscriptionAnswer(const HttpExchangeResult &answer, double latencySeconds,
                                                               const QLoggingCategory &category,
                                                               const QString &service, const QString &timingLabel);

// A cloud speech-to-text service reached with an API key of its own: the key, the readiness that follows
// it, and what the uploads go through (the environment's peer addresses, a time-out, a network manager).
class ApiKeyTranscriptionProvider : public TranscriptionProvider
{
    Q_OBJECT
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)

public:
    [[nodiscard]] QString apiKey() const { return m_apiKey; }
    void setApiKey(QString apiKey);
    // Readiness follows whether the API key is set; writing the key alone does not change it.
    [[nodiscard]] QCoro::Task<> refreshReadiness();

Q_SIGNALS:
    void apiKeyChanged();

protected:
    ApiKeyTranscriptionProvider(const AppEnvironment &env, std::chrono::milliseconds timeout, QObject *parent);

    [[nodiscard]] const AppEnvironment &environment() const { return m_env; }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return m_timeout; }
    [[nodiscard]] QNetworkAccessManager *network() { return &m_network; }

private:
    const AppEnvironment &m_env;
    std::chrono::milliseconds m_timeout;
    QString m_apiKey;
    QNetworkAccessManager m_network;
};
