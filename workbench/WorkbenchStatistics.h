#pragma once

#include "workbench/WorkbenchModel.h"

#include <QList>
#include <QString>

// Per-model summaries of speech-to-text results. Cleanup results take part in none of them. Every function
// makes one row per distinct model identifier among all results given (failed, empty and still-processing
// results included) and sorts the rows stably, so that models with equal keys stay in the order in which
// they first appear among the results.

struct ModelRatingRow {
    QString modelId;
    QString modelName; // of the model's first result
    int upCount = 0;
    int downCount = 0;
    friend bool operator==(const ModelRatingRow &, const ModelRatingRow &) = default;
};

struct ModelCostRow {
    QString modelId;
    QString modelName; // of the first successful result; the identifier when there is none
    double totalUSD = 0.0;
    int runCount = 0; // successful results: text and no error
    friend bool operator==(const ModelCostRow &, const ModelCostRow &) = default;
};

struct ModelLatencyRow {
    QString modelId;
    QString modelName; // as for the cost rows
    double meanSeconds = 0.0; // over the successful results; 0 when there is none
    int runCount = 0;
    friend bool operator==(const ModelLatencyRow &, const ModelLatencyRow &) = default;
};

// The results of every recording, recording by recording in list order, each in array order.
[[nodiscard]] QList<STTResult> allSttResults(const QList<WorkbenchRecording *> &recordings);

// Results rated up or down.
[[nodiscard]] int ratedCount(const QList<STTResult> &results);
// Highest up count first.
[[nodiscard]] QList<ModelRatingRow> sttRatingStats(const QList<STTResult> &results);
// Highest total first.
[[nodiscard]] QList<ModelCostRow> modelCostStats(const QList<STTResult> &results);
// Fastest first; models without a successful run after all others (their mean of 0 is no speed).
[[nodiscard]] QList<ModelLatencyRow> modelLatencyStats(const QList<STTResult> &results);

// Texts of the statistics, with "." as the decimal point whatever the locale.
// "$0.0007 (2 runs)", or "Free (3 runs)" for a total of exactly 0.
[[nodiscard]] QString costText(double totalUSD, int runCount);
// "1.00s"
[[nodiscard]] QString latencyText(double seconds);
// The mean's text, or "—" for a model without a successful run.
[[nodiscard]] QString meanLatencyText(const ModelLatencyRow &row);
// `value` with `decimals` digits after ".", as printf's "%.*f" in the C locale; every number the
// Workbench shows or logs goes through it.
[[nodiscard]] QString formatDecimal(double value, int decimals);
