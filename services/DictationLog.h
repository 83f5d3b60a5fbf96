#pragma once

#include <QString>

#include <optional>

// One dictation's row as read back from the hosted backend.
struct DictationLog {
    QString id;
    QString rawText;
    std::optional<QString> cleanedText;
    QString cleanupLevel;
    std::optional<QString> sttProvider;
    std::optional<qint64> sttMs;
    std::optional<qint64> cleanupMs;
    std::optional<qint64> totalMs;
    std::optional<QString> appContext;
    std::optional<QString> audioUrl;
    std::optional<QString> appVersion;
    std::optional<double> audioDurationS;
    std::optional<qint64> costUnits;
    std::optional<qint64> sttCostUnits;
    std::optional<qint64> cleanupCostUnits;
    QString createdAt;

    friend bool operator==(const DictationLog &, const DictationLog &) = default;
};
