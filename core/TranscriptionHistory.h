#pragma once

#include "core/Enums.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

class QJsonArray;
class QSettings;

// One local history record.
struct Transcription {
    QUuid id;
    QString rawText;
    std::optional<QString> cleanedText; // as pasted
    QDateTime timestamp;
    double durationSeconds = 0.0;
    QString cleanupMode; // a CleanupMode raw value
    std::optional<QString> note; // what went wrong with the paste, when it did

    friend bool operator==(const Transcription &, const Transcription &) = default;
};

// The most recent dictations on this machine, newest first, at most 50 after an addition, kept in the
// user defaults entry "transcription_history" as the UTF-8 bytes of a JSON array.
class TranscriptionHistory : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxItems = 50;
    static inline const QString storageKey = QStringLiteral("transcription_history");
    // Where stored bytes that cannot be read at all, or the records of them that cannot, are kept so that the
    // next save does not destroy them; when it is taken, "<key>.2", "<key>.3", and so on. Content already kept
    // under one of them is not kept again.
    static inline const QString unreadableKey = QStringLiteral("transcription_history.unreadable");

    explicit TranscriptionHistory(QSettings *userDefaults, QObject *parent = nullptr);

    void add(Transcription record);
    // Notes on the record `id` (while it is still listed) what went wrong with its paste.
    void setNote(const QUuid &id, const QString &note);
    void clear();
    // Reads the stored list once, right after creation. A malformed record is skipped and the others are
    // kept; the skipped ones (as a JSON array), or an entry that is not a JSON array at all, are copied aside
    // under `unreadableKey`.
    void load();
    void save();

    [[nodiscard]] const QList<Transcription> &items() const { return m_items; }
    // Replaces the list and notifies; does not save.
    void setItems(QList<Transcription> items);

    // The stored JSON form of a list, and back. Records that do not decode are left out (and appended to
    // `skipped` when given).
    [[nodiscard]] static QByteArray encode(const QList<Transcription> &items);
    [[nodiscard]] static std::optional<QList<Transcription>> decode(const QByteArray &bytes,
                                                                   QJsonArray *skipped = nullptr);

Q_SIGNALS:
    void itemsChanged();

private:
    void keepAside(const QVariant &stored);

    QSettings *m_userDefaults;
    QList<Transcription> m_items;
};
