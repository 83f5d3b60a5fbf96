#include "ui/workbench/WorkbenchViewModel.h"

#include "workbench/WorkbenchModel.h"
#include "workbench/WorkbenchState.h"

WorkbenchViewModel::WorkbenchViewModel(WorkbenchState *state, RecordingDetailModel::PlayerFactory makePlayer,
                                       std::shared_ptr<ShownPicture> picture, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_detail(state, std::move(makePlayer), std::move(picture))
{
    connect(state, &WorkbenchState::recordingsChanged, this, &WorkbenchViewModel::recordingsChanged);
    connect(state, &WorkbenchState::selectedRecordingIdChanged, this, &WorkbenchViewModel::selectionChanged);
    connect(state, &WorkbenchState::isRecordingChanged, this, &WorkbenchViewModel::isRecordingChanged);
    recordingsChanged();
    selectionChanged();
}

WorkbenchViewModel::~WorkbenchViewModel() = default;

bool WorkbenchViewModel::isRecording() const
{
    return m_state && m_state->isRecording();
}

void WorkbenchViewModel::recordingsChanged()
{
    const QList<WorkbenchRecording *> recordings = m_state ? m_state->recordings() : QList<WorkbenchRecording *>();
    m_recordings.setRecordings(recordings);
    for (WorkbenchRecording *recording : recordings)
        watchForStats(recording);
    // The selected id may name a recording that has only now arrived.
    selectionChanged();
    if (m_statsOpen)
        m_stats.refresh(recordings);
}

void WorkbenchViewModel::watchForStats(WorkbenchRecording *recording)
{
    if (m_watched.contains(recording))
        return;
    m_watched.insert(recording);
    connect(recording, &QObject::destroyed, this, [this, recording] { m_watched.remove(recording); });
    connect(recording, &WorkbenchRecording::sttResultsChanged, this, [this] {
        if (m_statsOpen && m_state)
            m_stats.refresh(m_state->recordings());
    });
}

void WorkbenchViewModel::selectionChanged()
{
    const std::optional<QUuid> id = m_state ? m_state->selectedRecordingId() : std::nullopt;
    m_recordings.setSelectedId(id.value_or(QUuid()));
    m_detail.setRecording(m_state ? m_state->selectedRecording() : nullptr);
}

void WorkbenchViewModel::setStatsOpen(bool open)
{
    if (m_statsOpen == open)
        return;
    m_statsOpen = open;
    if (open && m_state)
        m_stats.refresh(m_state->recordings());
    Q_EMIT statsOpenChanged();
}

void WorkbenchViewModel::select(const QString &recordingId)
{
    if (!m_state)
        return;
    const QUuid id = QUuid::fromString(recordingId);
    m_state->setSelectedRecordingId(id.isNull() ? std::nullopt : std::optional<QUuid>(id));
}

void WorkbenchViewModel::toggleRecording()
{
    if (!m_state)
        return;
    if (m_state->isRecording())
        m_state->stopRecording();
    else
        m_state->startRecording();
}
