#include "ui/main/DictationLogListModel.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "state/AppState.h"
#include "ui/main/AudioDownload.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

std::optional<QDateTime> parseBackendTimestamp(const QString &text)
{
    // ISO 8601 with a zone, with or without fractional seconds ("…T09:00:00+00:00", "…T09:00:00.123456Z").
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed;
}

DictationDateLabel dictationDateLabel(const QString &createdAt, const QDateTime &now, const QLocale &locale)
{
    const QDateTime moment = parseBackendTimestamp(createdAt).value_or(now).toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QDate day = moment.date();
    DictationDateLabel label;
    if (day == today.addDays(-1))
        label.day = u"Yesterday"_s;
    else if (day != today)
        label.day = locale.toString(day, QLocale::ShortFormat);
    label.time = locale.toString(moment.time(), QLocale::ShortFormat);
    return label;
}

namespace {
QString shownText(const DictationLog &log)
{
    return log.cleanedText.value_or(log.rawText);
}
} // namespace

DictationLogListModel::DictationLogListModel(QObject *parent)
    : InPlaceListModel(parent)
{
}

void DictationLogListModel::setAppState(AppState *state)
{
    if (followSource(m_appState, state, &AppState::recentDictationLogsChanged, &DictationLogListModel::sync))
        Q_EMIT appStateChanged();
}

QDateTime DictationLogListModel::now() const
{
    const Clock *clock = m_appState ? m_appState->environment().clock : nullptr;
    return clock ? clock->now() : QDateTime::currentDateTimeUtc();
}

QVariant DictationLogListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const DictationLog &log = rows().at(index.row());
    switch (role) {
    case LogIdRole:
        return log.id;
    case TextRole:
        return shownText(log);
    case DayLabelRole:
        return dictationDateLabel(log.createdAt, now(), m_locale).day;
    case TimeLabelRole:
        return dictationDateLabel(log.createdAt, now(), m_locale).time;
    case HasAudioRole:
        return log.audioUrl.has_value() && !log.audioUrl->isEmpty();
    case ShowCopiedRole:
        return m_showingCopied.contains(log.id);
    }
    return {};
}

QHash<int, QByteArray> DictationLogListModel::roleNames() const
{
    return {{LogIdRole, "logId"},
            {TextRole, "text"},
            {DayLabelRole, "dayLabel"},
            {TimeLabelRole, "timeLabel"},
            {HasAudioRole, "hasAudio"},
            {ShowCopiedRole, "showCopied"}};
}

void DictationLogListModel::sync()
{
    if (syncRows(m_appState ? m_appState->recentDictationLogs() : QList<DictationLog>()))
        Q_EMIT countChanged();
}

void DictationLogListModel::loadFirstPage() const
{
    if (m_appState)
        detach(m_appState->loadRecentDictationLogs());
}

void DictationLogListModel::loadMore() const
{
    if (m_appState)
        detach(m_appState->loadMoreDictationLogs());
}

void DictationLogListModel::copy(int row)
{
    if (!m_appState || row < 0 || row >= count() || !m_appState->environment().pasteboard)
        return;
    const DictationLog &log = rows().at(row);
    m_appState->environment().pasteboard->setPlainText(shownText(log));
    Clock *clock = m_appState->environment().clock;
    if (!clock)
        return;
    setShowCopied(log.id, true);
    std::erase_if(m_pendingHides, [](const std::unique_ptr<ScheduledCall> &call) { return !call->isActive(); });
    m_pendingHides.push_back(clock->callAfter(std::chrono::milliseconds(1500), this,
                                              [this, id = log.id] { setShowCopied(id, false); }));
}

void DictationLogListModel::setShowCopied(const QString &logId, bool shown)
{
    if (m_showingCopied.contains(logId) == shown)
        return;
    if (shown)
        m_showingCopied.insert(logId);
    else
        m_showingCopied.remove(logId);
    for (int i = 0; i < count(); ++i) {
        if (rows().at(i).id == logId)
            Q_EMIT dataChanged(index(i), index(i), {ShowCopiedRole});
    }
}

void DictationLogListModel::downloadAudio(int row) const
{
    if (!m_appState || row < 0 || row >= count() || !rows().at(row).audioUrl)
        return;
    detach(downloadDictationAudio(*m_appState, rows().at(row)));
}
