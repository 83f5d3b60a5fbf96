#pragma once

#include <QDateTime>
#include <QString>

// One meeting as the recordings tab lists it.
struct MeetingRecord {
    QString id;
    QString title;
    QDateTime startedAt;
    double durationSeconds = 0.0;
};
