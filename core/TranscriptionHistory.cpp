#include "core/TranscriptionHistory.h"

#include "platform/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Timestamps are stored as seconds since 2001-01-01 00:00:00 UTC, the reference date of the stored form.
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

double toReferenceSeconds(const QDateTime &time)
{
    return double(kReferenceDate.msecsTo(time)) / 1000.0;
}

// About 3000 years either side of the reference date: past that a stored time is damage, not a date (and
// its milliseconds would overflow).
constexpr double kMaxReferenceSeconds = 1e11;

std::optional<QDateTime> fromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxReferenceSeconds)
        return std::nullopt;
    return kReferenceDate.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QJsonObject encodeRecord(const Transcription &record)
{
    QJsonObject object{
        {QStringLiteral("id"), record.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("rawText"), record.rawText},
        {QStringLiteral("timestamp"), toReferenceSeconds(record.timestamp)},
        {QStringLiteral("durationSeconds"), record.durationSeconds},
        {QStringLiteral("cleanupMode"), record.cleanupMode},
    };
    if (record.cleanedText)
        object.insert(QStringLiteral("cleanedText"), *record.cleanedText);
    if (record.note)
        object.insert(QStringLiteral("note"), *record.note);
    return object;
}

// An optional text: absent or null gives nothing; any other non-string is a malformed record.
bool readOptionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

std::optional<Transcription> decodeRecord(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue timestamp = object.value(QStringLiteral("timestamp"));
    const QJsonValue duration = object.value(QStringLiteral("durationSeconds"));
    if (!id.isString() || !timestamp.isDouble() || !duration.isDouble())
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(id.toString());
    if (uuid.isNull() && id.toString() != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    const std::optional<QDateTime> time = fromReferenceSeconds(timestamp.toDouble());
    if (!time)
        return std::nullopt;

    std::optional<QString> rawText, legacyText, cleanedText, cleanupMode, note;
    if (!readOptionalString(object, QStringLiteral("rawText"), rawText)
        || !readOptionalString(object, QStringLiteral("text"), legacyText)
        || !readOptionalString(object, QStringLiteral("cleanedText"), cleanedText)
        || !readOptionalString(object, QStringLiteral("cleanupMode"), cleanupMode)
        || !readOptionalString(object, QStringLiteral("note"), note))
        return std::nullopt;

    Transcription record;
    record.id = uuid;
    record.rawText = rawText.value_or(legacyText.value_or(QString()));
    record.cleanedText = cleanedText;
    record.timestamp = *time;
    record.durationSeconds = duration.toDouble();
    record.cleanupMode = cleanupMode.value_or(rawValue(CleanupMode::none));
    record.note = note;
    return record;
}

} // namespace

TranscriptionHistory::TranscriptionHistory(QSettings *userDefaults, QObject *parent)
    : QObject(parent)
    , m_userDefaults(userDefaults)
{
}

void TranscriptionHistory::add(Transcription record)
{
    m_items.prepend(std::move(record));
    Q_EMIT itemsChanged();
    if (m_items.size() > maxItems) {
        m_items.resize(maxItems);
        Q_EMIT itemsChanged();
    }
    save();
}

void TranscriptionHistory::setNote(const QUuid &id, const QString &note)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&id](const Transcription &t) { return t.id == id; });
    if (it == m_items.end())
        return;
    it->note = note;
    Q_EMIT itemsChanged();
    save();
}

void TranscriptionHistory::clear()
{
    setItems({});
    save();
}

void TranscriptionHistory::load()
{
    const QVariant stored = m_userDefaults->value(storageKey);
    if (!stored.isValid())
        return;
    QJsonArray skipped;
    const std::optional<QList<Transcription>> decoded =
        stored.canConvert<QByteArray>() ? decode(stored.toByteArray(), &skipped) : std::nullopt;
    if (!decoded) {
        // Nothing in it can be read: keep the bytes where the next save will not overwrite them.
        keepAside(stored);
        return;
    }
    // The records that could not be read would be gone at the next save: their stored text is kept too.
    if (!skipped.isEmpty())
        keepAside(storedJson(QJsonDocument(skipped), QJsonDocument::Compact));
    setItems(*decoded);
}

void TranscriptionHistory::keepAside(const QVariant &stored)
{
    // Never over what an earlier start kept aside: the first free of "<key>", "<key>.2", "<key>.3", ...
    // The same bytes are met again at every start until the next save replaces them: kept once is enough.
    QString key = unreadableKey;
    for (int n = 2; m_userDefaults->contains(key); ++n) {
        if (m_userDefaults->value(key) == stored)
            return;
        key = unreadableKey + u'.' + QString::number(n);
    }
    m_userDefaults->setValue(key, stored);
}

void TranscriptionHistory::save()
{
    m_userDefaults->setValue(storageKey, encode(m_items));
}

void TranscriptionHistory::setItems(QList<Transcription> items)
{
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QByteArray TranscriptionHistory::encode(const QList<Transcription> &items)
{
    QJsonArray array;
    for (const Transcription &record : items)
        array.append(encodeRecord(record));
    return storedJson(QJsonDocument(array), QJsonDocument::Compact);
}

std::optional<QList<Transcription>> TranscriptionHistory::decode(const QByteArray &bytes, QJsonArray *skipped)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Transcription> items;
    for (const QJsonValue &value : document.array()) {
        if (auto record = decodeRecord(value))
            items.append(std::move(*record));
        else if (skipped)
            skipped->append(value);
    }
    return items;
}
