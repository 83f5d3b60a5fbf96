#pragma once

#include "ui/shared/KeyedListModel.h"

#include <QPointer>
#include <QSet>
#include <QUuid>

#include <qqmlintegration.h>

class WorkbenchRecording;

// The Workbench's recording list, one row per recording in the state's order (newest first). Rows follow
// their recordings live while results come in; the selection is a recording id, so a recording inserted
// at the top leaves the selected one selected.
class RecordingListModel : public KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the Workbench view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        RecordingIdRole = Qt::UserRole + 1,
        TimeTextRole,    // the time of day it was made
        SummaryTextRole, // "3.2s audio · 1/2 models · Mail"
        IsProcessingRole,
        UpCountRole,   // speech-to-text results rated up
        DownCountRole, // and down; cleanup ratings do not count
        HasRatingsRole,
        TagsRole, // in stored order
        SelectedRole,
    };
    Q_ENUM(Role)

    explicit RecordingListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(m_rows.size()); }

    // The state's list, after every change of it.
    void setRecordings(const QList<WorkbenchRecording *> &recordings);
    void setSelectedId(const QUuid &id);

    // For moving the selection with the keyboard: the id of the row `offset` rows from the selected one,
    // clamped to the list; the first row's id when nothing is selected; empty for an empty list.
    Q_INVOKABLE QString neighbourId(int offset) const;
    // The selected row, -1 when the selection is not in the list.
    Q_INVOKABLE int selectedRow() const;

    [[nodiscard]] static QString summaryText(const WorkbenchRecording &recording);

Q_SIGNALS:
    void countChanged();

private:
    void recordingChanged(const WorkbenchRecording *recording);
    [[nodiscard]] int rowOf(const QUuid &id) const;

    QList<QPointer<WorkbenchRecording>> m_rows;
    QSet<const WorkbenchRecording *> m_watched; // whose changes reach their rows
    QUuid m_selectedId;
};
