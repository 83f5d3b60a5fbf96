#pragma once

#include <QString>

#include <optional>

// What every speech-to-text provider returns.
struct TranscriptionResult {
    QString text;                 // trimmed; empty when the request failed
    double latencySeconds = 0.0;  // measured by the provider
    std::optional<QString> error; // "HTTP <code>", "Parse error", "No response", "Insufficient credits", ...
};
