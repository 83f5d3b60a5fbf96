#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One meeting as the hosted backend's "meetings" table holds it and the recordings tab lists it.
struct MeetingRecord {
    QString id;
    std::optional<QString> title;
    QString status;                 // "completed" or "pending_transcript"
    QDateTime startedAt;
    double durationS = 0.0;
    std::optional<QString> transcriptText;
    std::optional<QString> audioURL;
    std::optional<QString> sttProvider;
    std::optional<qint64> transcriptionMs;

    // The title when there is one (an empty one included), else "Meeting " and the start in the user's
    // locale, abbreviated date and short time.
    [[nodiscard]] QString displayTitle() const;
    // Whole seconds, truncated: "59s" under a minute, "62m 5s" from one on (no hours, no padding).
    [[nodiscard]] QString durationText() const;

    friend bool operator==(const MeetingRecord &, const MeetingRecord &) = default;
};

// Seconds as a whole number, truncated toward zero. A value that is not finite counts as 0, one beyond what
// any meeting could last is held at that bound: rows read from the backend may carry anything.
[[nodiscard]] qint64 wholeSecondsOf(double seconds);
