#pragma once

#include "ui/workbench/RecordingDetailModel.h"
#include "ui/workbench/RecordingListModel.h"
#include "ui/workbench/StatsModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <qqmlintegration.h>

class WorkbenchState;

// What the Workbench window shows of the one Workbench state: the recording list, the detail pane of the
// selected recording, the Record/Stop button and the statistics popover. The selection lives in the
// state; the window holds no copy of the recordings.
class WorkbenchViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the application")
    Q_PROPERTY(RecordingListModel *recordings READ recordings CONSTANT)
    Q_PROPERTY(RecordingDetailModel *detail READ detail CONSTANT)
    Q_PROPERTY(StatsModel *stats READ stats CONSTANT)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool statsOpen READ statsOpen WRITE setStatsOpen NOTIFY statsOpenChanged)

public:
    WorkbenchViewModel(WorkbenchState *state, RecordingDetailModel::PlayerFactory makePlayer,
                       std::shared_ptr<ShownPicture> picture, QObject *parent = nullptr);
    ~WorkbenchViewModel() override;

    [[nodiscard]] RecordingListModel *recordings() { return &m_recordings; }
    [[nodiscard]] RecordingDetailModel *detail() { return &m_detail; }
    [[nodiscard]] StatsModel *stats() { return &m_stats; }
    [[nodiscard]] bool isRecording() const;
    [[nodiscard]] bool statsOpen() const { return m_statsOpen; }
    // The statistics are worked out while the popover is open, and again at each change it would show.
    void setStatsOpen(bool open);

    // Selects the recording with this id; an empty or unknown id clears the selection.
    Q_INVOKABLE void select(const QString &recordingId);
    Q_INVOKABLE void toggleRecording();

Q_SIGNALS:
    void isRecordingChanged();
    void statsOpenChanged();

private:
    void recordingsChanged();
    void selectionChanged();
    void watchForStats(WorkbenchRecording *recording);

    QPointer<WorkbenchState> m_state;
    RecordingListModel m_recordings;
    RecordingDetailModel m_detail;
    StatsModel m_stats;
    QSet<const WorkbenchRecording *> m_watched; // whose results reach the statistics
    bool m_statsOpen = false;
};
