#pragma once

#include "core/Enums.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

class QSettings;

// One local history record.
struct Transcription {
    QUuid id;
    QString rawText;
    std::optional<QString> cleanedText;
    QDateTime timestamp;
    double durationSeconds = 0.0;
    QString cleanupMode; // a CleanupMode raw value
};

// The most recent dictations on this machine, newest first, at most 50 after an addition, kept in the
// user defaults entry "transcription_history".
class TranscriptionHistory : public QObject
{
    Q_OBJECT
public:
    explicit TranscriptionHistory(QSettings *userDefaults, QObject *parent = nullptr);

    void add(Transcription record);
    void clear();
    void load();
    void save();

    [[nodiscard]] const QList<Transcription> &items() const { return m_items; }
    void setItems(QList<Transcription> items);

Q_SIGNALS:
    void itemsChanged();

private:
    QSettings *m_userDefaults;
    QList<Transcription> m_items;
};
