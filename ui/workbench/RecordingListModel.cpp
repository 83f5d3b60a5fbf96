#include "ui/workbench/RecordingListModel.h"

#include "workbench/WorkbenchModel.h"
#include "workbench/WorkbenchStatistics.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

RecordingListModel::RecordingListModel(QObject *parent)
    : KeyedListModel(parent)
{
}

int RecordingListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{RecordingIdRole, "recordingId"}, {TimeTextRole, "timeText"},   {SummaryTextRole, "summaryText"},
            {IsProcessingRole, "isProcessing"}, {UpCountRole, "upCount"},   {DownCountRole, "downCount"},
            {HasRatingsRole, "hasRatings"},     {TagsRole, "tags"},         {SelectedRole, "selected"}};
}

QString RecordingListModel::summaryText(const WorkbenchRecording &recording)
{
    const QList<STTResult> &results = recording.sttResults();
    const auto done = std::count_if(results.begin(), results.end(), [](const STTResult &r) { return !r.isProcessing; });
    QString text = formatDecimal(recording.durationSeconds(), 1) + u"s audio · "_s + QString::number(done) + u'/'
                   + QString::number(results.size()) + u" models"_s;
    if (recording.appContextName())
        text += u" · "_s + *recording.appContextName();
    return text;
}

QVariant RecordingListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const WorkbenchRecording *recording = m_rows.at(index.row());
    if (!recording)
        return {};
    const auto rated = [recording](ResultRating rating) {
        const QList<STTResult> &results = recording->sttResults();
        return int(std::count_if(results.begin(), results.end(), [rating](const STTResult &r) { return r.rating == rating; }));
    };
    switch (role) {
    case RecordingIdRole:
        return recording->idString();
    case TimeTextRole: {
        // The locale's short time, to the minute ("2:05 PM", "14:05").
        const QLocale locale;
        QString format = locale.timeFormat(QLocale::ShortFormat);
        format.remove(u":ss"_s).remove(u".ss"_s);
        return locale.toString(recording->createdAt().toLocalTime().time(), format);
    }
    case SummaryTextRole:
        return summaryText(*recording);
    case IsProcessingRole:
        return recording->isProcessing();
    case UpCountRole:
        return rated(ResultRating::up);
    case DownCountRole:
        return rated(ResultRating::down);
    case HasRatingsRole:
        return rated(ResultRating::up) + rated(ResultRating::down) > 0;
    case TagsRole:
        return recording->tags();
    case SelectedRole:
        return recording->id() == m_selectedId;
    default:
        return {};
    }
}

void RecordingListModel::setRecordings(const QList<WorkbenchRecording *> &recordings)
{
    QList<QPointer<WorkbenchRecording>> next;
    next.reserve(recordings.size());
    for (WorkbenchRecording *recording : recordings) {
        next.append(recording);
        // A recording enters the list once and stays (the state removes none): connect it on its way in.
        if (!m_watched.contains(recording)) {
            m_watched.insert(recording);
            const auto changed = [this, recording] { recordingChanged(recording); };
            connect(recording, &WorkbenchRecording::durationSecondsChanged, this, changed);
            connect(recording, &WorkbenchRecording::appContextChanged, this, changed);
            connect(recording, &WorkbenchRecording::sttResultsChanged, this, changed);
            connect(recording, &WorkbenchRecording::isProcessingChanged, this, changed);
            connect(recording, &WorkbenchRecording::tagsChanged, this, changed);
            connect(recording, &QObject::destroyed, this, [this, recording] { m_watched.remove(recording); });
        }
    }
    const int before = count();
    syncRows(m_rows, next, [](const QPointer<WorkbenchRecording> &row) { return row ? row->id() : QUuid(); },
             [](const auto &a, const auto &b) { return a == b; });
    if (count() != before)
        Q_EMIT countChanged();
}

void RecordingListModel::setSelectedId(const QUuid &id)
{
    const QUuid old = std::exchange(m_selectedId, id);
    if (old == id)
        return;
    for (const int row : {rowOf(old), rowOf(id)}) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}

int RecordingListModel::selectedRow() const
{
    return m_selectedId.isNull() ? -1 : rowOf(m_selectedId);
}

QString RecordingListModel::neighbourId(int offset) const
{
    if (m_rows.isEmpty())
        return {};
    const int selected = selectedRow();
    const int row = selected < 0 ? 0 : std::clamp(selected + offset, 0, count() - 1);
    return m_rows.at(row) ? m_rows.at(row)->idString() : QString();
}

int RecordingListModel::rowOf(const QUuid &id) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&id](const auto &row) { return row && row->id() == id; });
    return it == m_rows.end() ? -1 : int(it - m_rows.begin());
}

void RecordingListModel::recordingChanged(const WorkbenchRecording *recording)
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [recording](const auto &row) { return row.data() == recording; });
    if (it == m_rows.end())
        return;
    const int row = int(it - m_rows.begin());
    Q_EMIT dataChanged(index(row), index(row));
}
