#pragma once

#include "core/TranscriptionResult.h"
#include "services/HttpExchange.h"

#include <QLoggingCategory>

// Turns a finished upload into the provider's result: the trimmed "text" of a 200 JSON answer, or empty text
// with "Parse error", "HTTP <status>" (an answer that is not HTTP counts as status -1) or the failure's
// description. Logs the timing line or the failure under `category`, naming the service as `service`
// ("<service> request failed: ...", "Failed to parse <service> response") and the timing line's label as
// `timingLabel` ("[TIMING] <label>: <s>s — <n> chars").
[[nodiscard]] TranscriptionResult readCloudTranscriptionAnswer(const HttpExchangeResult &answer, double latencySeconds,
                                                               const QLoggingCategory &category,
                                                               const QString &service, const QString &timingLabel);
