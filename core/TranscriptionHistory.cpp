#include "core/TranscriptionHistory.h"

// Stand-in until the history store lands: kept in memory only.
TranscriptionHistory::TranscriptionHistory(QSettings *userDefaults, QObject *parent)
    : QObject(parent)
    , m_userDefaults(userDefaults)
{
}

void TranscriptionHistory::add(Transcription record)
{
    m_items.prepend(std::move(record));
    if (m_items.size() > 50)
        m_items.resize(50);
    Q_EMIT itemsChanged();
}

void TranscriptionHistory::clear()
{
    setItems({});
}

void TranscriptionHistory::load() {}
void TranscriptionHistory::save() {}

void TranscriptionHistory::setItems(QList<Transcription> items)
{
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}
