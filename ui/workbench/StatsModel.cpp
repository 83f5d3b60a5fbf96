#include "ui/workbench/StatsModel.h"

#include "workbench/WorkbenchStatistics.h"

using namespace Qt::StringLiterals;

int StatsLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> StatsLinesModel::roleNames() const
{
    return {{ModelIdRole, "modelId"}, {ModelNameRole, "modelName"}, {ValueTextRole, "valueText"},
            {IsFreeRole, "isFree"},   {UpCountRole, "upCount"},     {DownCountRole, "downCount"}};
}

QVariant StatsLinesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StatsLine &line = m_rows.at(index.row());
    switch (role) {
    case ModelIdRole:
        return line.modelId;
    case ModelNameRole:
        return line.modelName;
    case ValueTextRole:
        return line.valueText;
    case IsFreeRole:
        return line.isFree;
    case UpCountRole:
        return line.upCount;
    case DownCountRole:
        return line.downCount;
    default:
        return {};
    }
}

void StatsLinesModel::setLines(const QList<StatsLine> &lines)
{
    syncRows(m_rows, lines, [](const StatsLine &line) { return line.modelId; },
             [](const StatsLine &a, const StatsLine &b) { return a == b; });
}

StatsModel::StatsModel(QObject *parent)
    : QObject(parent)
{
    refresh({});
}

void StatsModel::refresh(const QList<WorkbenchRecording *> &recordings)
{
    const QList<STTResult> results = allSttResults(recordings);

    QList<StatsLine> cost;
    for (const ModelCostRow &row : modelCostStats(results))
        cost.append({row.modelId, row.modelName, costText(row.totalUSD, row.runCount), row.totalUSD == 0.0, 0, 0});
    QList<StatsLine> latency;
    for (const ModelLatencyRow &row : modelLatencyStats(results))
        latency.append({row.modelId, row.modelName, meanLatencyText(row), false, 0, 0});
    QList<StatsLine> ratings;
    for (const ModelRatingRow &row : sttRatingStats(results))
        ratings.append({row.modelId, row.modelName, {}, false, row.upCount, row.downCount});

    m_costLines.setLines(cost);
    m_latencyLines.setLines(latency);
    m_ratingLines.setLines(ratings);
    m_recordingsText = QString::number(recordings.size()) + u" recordings"_s;
    m_ratedCount = ::ratedCount(results);
    Q_EMIT changed();
}
