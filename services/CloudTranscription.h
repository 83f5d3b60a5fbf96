#pragma once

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
