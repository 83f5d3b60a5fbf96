#pragma once

#include "ui/shared/KeyedListModel.h"

#include <qqmlintegration.h>

class WorkbenchRecording;

// One line of a statistics section: a model's name and its figure.
struct StatsLine {
    QString modelId;
    QString modelName;
    QString valueText; // "$0.0007 (2 runs)", "Free (3 runs)", "1.00s"; empty on rating lines
    bool isFree = false;
    int upCount = 0;
    int downCount = 0;

    friend bool operator==(const StatsLine &, const StatsLine &) = default;
};

// The lines of one section, one per model, in the section's order. A new figure updates its line; a line
// whose order changes moves.
class StatsLinesModel : public KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the statistics")

public:
    enum Role { ModelIdRole = Qt::UserRole + 1, ModelNameRole, ValueTextRole, IsFreeRole, UpCountRole, DownCountRole };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] const QList<StatsLine> &lines() const { return m_rows; }

    void setLines(const QList<StatsLine> &lines);

private:
    QList<StatsLine> m_rows;
};

// What the Stats popover shows: the number of recordings and, per speech-to-text model, the total cost,
// the mean latency and the ratings.
class StatsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the Workbench view model")
    Q_PROPERTY(QString recordingsText READ recordingsText NOTIFY changed)
    Q_PROPERTY(int ratedCount READ ratedCount NOTIFY changed)
    Q_PROPERTY(QString ratedText READ ratedText NOTIFY changed)
    Q_PROPERTY(StatsLinesModel *costLines READ costLines CONSTANT)
    Q_PROPERTY(StatsLinesModel *latencyLines READ latencyLines CONSTANT)
    Q_PROPERTY(StatsLinesModel *ratingLines READ ratingLines CONSTANT)

public:
    explicit StatsModel(QObject *parent = nullptr);

    [[nodiscard]] QString recordingsText() const { return m_recordingsText; }
    [[nodiscard]] int ratedCount() const { return m_ratedCount; }
    [[nodiscard]] QString ratedText() const { return QString::number(m_ratedCount) + QStringLiteral(" rated"); }
    [[nodiscard]] StatsLinesModel *costLines() { return &m_costLines; }
    [[nodiscard]] StatsLinesModel *latencyLines() { return &m_latencyLines; }
    [[nodiscard]] StatsLinesModel *ratingLines() { return &m_ratingLines; }

    // Recomputes every figure from the recordings as they stand.
    void refresh(const QList<WorkbenchRecording *> &recordings);

Q_SIGNALS:
    void changed();

private:
    QString m_recordingsText;
    int m_ratedCount = 0;
    StatsLinesModel m_costLines;
    StatsLinesModel m_latencyLines;
    StatsLinesModel m_ratingLines;
};
