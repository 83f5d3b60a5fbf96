#include "workbench/WorkbenchStatistics.h"

#include "platform/Logging.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Distinct model identifiers in order of first appearance.
QStringList modelIds(const QList<STTResult> &results)
{
    QStringList ids;
    for (const STTResult &result : results) {
        if (!ids.contains(result.modelId))
            ids.append(result.modelId);
    }
    return ids;
}

bool isSuccessful(const STTResult &result)
{
    return result.isUsable();
}

struct SuccessSummary {
    QString modelName;
    double totalCost = 0.0;
    double totalLatency = 0.0;
    int runs = 0;
};

SuccessSummary summarise(const QList<STTResult> &results, const QString &modelId)
{
    SuccessSummary summary{modelId, 0.0, 0.0, 0};
    for (const STTResult &result : results) {
        if (result.modelId != modelId || !isSuccessful(result))
            continue;
        if (summary.runs == 0)
            summary.modelName = result.modelName;
        summary.totalCost += result.costUSD;
        summary.totalLatency += result.latencySeconds;
        ++summary.runs;
    }
    return summary;
}

} // namespace

QList<STTResult> allSttResults(const QList<WorkbenchRecording *> &recordings)
{
    QList<STTResult> results;
    for (const WorkbenchRecording *recording : recordings)
        results.append(recording->sttResults());
    return results;
}

int ratedCount(const QList<STTResult> &results)
{
    return int(std::count_if(results.cbegin(), results.cend(), [](const STTResult &r) { return r.rating.has_value(); }));
}

QList<ModelRatingRow> sttRatingStats(const QList<STTResult> &results)
{
    QList<ModelRatingRow> rows;
    for (const QString &id : modelIds(results)) {
        ModelRatingRow row{id, QString(), 0, 0};
        bool named = false;
        for (const STTResult &result : results) {
            if (result.modelId != id)
                continue;
            if (!std::exchange(named, true))
                row.modelName = result.modelName;
            row.upCount += result.rating == ResultRating::up;
            row.downCount += result.rating == ResultRating::down;
        }
        rows.append(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.upCount > b.upCount; });
    return rows;
}

QList<ModelCostRow> modelCostStats(const QList<STTResult> &results)
{
    QList<ModelCostRow> rows;
    for (const QString &id : modelIds(results)) {
        const SuccessSummary summary = summarise(results, id);
        rows.append({id, summary.modelName, summary.totalCost, summary.runs});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.totalUSD > b.totalUSD; });
    return rows;
}

QList<ModelLatencyRow> modelLatencyStats(const QList<STTResult> &results)
{
    QList<ModelLatencyRow> rows;
    for (const QString &id : modelIds(results)) {
        const SuccessSummary summary = summarise(results, id);
        const double mean = summary.runs > 0 ? summary.totalLatency / summary.runs : 0.0;
        rows.append({id, summary.modelName, mean, summary.runs});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        if ((a.runCount > 0) != (b.runCount > 0))
            return a.runCount > 0;
        return a.meanSeconds < b.meanSeconds;
    });
    return rows;
}

QString formatDecimal(double value, int decimals)
{
    return formatSeconds(value, decimals);
}

QString costText(double totalUSD, int runCount)
{
    const QString runs = u" ("_s + QString::number(runCount) + u" runs)"_s;
    if (totalUSD == 0.0)
        return u"Free"_s + runs;
    return u"$"_s + formatDecimal(totalUSD, 4) + runs;
}

QString latencyText(double seconds)
{
    return formatDecimal(seconds, 2) + u"s"_s;
}

QString meanLatencyText(const ModelLatencyRow &row)
{
    return row.runCount > 0 ? latencyText(row.meanSeconds) : u"\u2014"_s;
}
