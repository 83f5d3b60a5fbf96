#include "workbench/WorkbenchStatistics.h"

#include <QLocale>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kLocal = u"whisper-local"_s;
const QString kCloud = u"groq-whisper"_s;

STTResult result(const QString &modelId, const QString &text, double latency = 1.0,
                 std::optional<ResultRating> rating = std::nullopt)
{
    STTResult r;
    r.id = QUuid::createUuid();
    r.modelId = modelId;
    r.modelName = modelId == kLocal ? u"Whisper Large v3 Turbo (local)"_s : u"Groq Whisper"_s;
    r.modelType = modelId == kLocal ? u"local"_s : u"cloud"_s;
    r.costUSD = modelId == kLocal ? 0.0 : 0.000335;
    r.rawText = text;
    r.latencySeconds = latency;
    r.rating = rating;
    return r;
}

STTResult notConfigured(const QString &modelId)
{
    STTResult r = result(modelId, QString(), 0.0);
    r.error = u"Not configured"_s;
    return r;
}

} // namespace

class WorkbenchStatisticsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingToSummarise()
    {
        QCOMPARE(ratedCount({}), 0);
        QVERIFY(sttRatingStats({}).isEmpty());
        QVERIFY(modelCostStats({}).isEmpty());
        QVERIFY(modelLatencyStats({}).isEmpty());
    }

    void costsCountOnlySuccessfulRuns()
    {
        const QList<STTResult> results{result(kLocal, u"a"_s), result(kCloud, u"a"_s), result(kLocal, u"b"_s),
                                       result(kCloud, u"b"_s), result(kLocal, u"c"_s), result(kCloud, QString()),
                                       notConfigured(kCloud)};
        const QList<ModelCostRow> rows = modelCostStats(results);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].modelId, kCloud);
        QCOMPARE(rows[0].runCount, 2);
        QCOMPARE(costText(rows[0].totalUSD, rows[0].runCount), u"$0.0007 (2 runs)"_s);
        QCOMPARE(rows[1].modelId, kLocal);
        QCOMPARE(costText(rows[1].totalUSD, rows[1].runCount), u"Free (3 runs)"_s);
    }

    // A mean of 0 over no runs is no speed: such a model reads "—" and comes after every timed one.
    void aModelThatNeverSucceededShowsItsIdentifierAndSortsLast()
    {
        const QList<STTResult> results{notConfigured(kCloud), result(kLocal, u"a"_s, 1.2), notConfigured(kCloud),
                                       result(kLocal, u"b"_s, 0.8)};
        const QList<ModelLatencyRow> latency = modelLatencyStats(results);
        QCOMPARE(latency.size(), 2);
        QCOMPARE(latency[0].modelName, u"Whisper Large v3 Turbo (local)"_s);
        QCOMPARE(meanLatencyText(latency[0]), u"1.00s"_s);
        QCOMPARE(latency[1], (ModelLatencyRow{kCloud, kCloud, 0.0, 0}));
        QCOMPARE(meanLatencyText(latency[1]), u"\u2014"_s);
        const QList<ModelCostRow> cost = modelCostStats(results);
        QVERIFY(cost.contains(ModelCostRow{kCloud, kCloud, 0.0, 0}));
        QCOMPARE(costText(0.0, 0), u"Free (0 runs)"_s);
    }

    void processingResultsAddModelsButNoRuns()
    {
        STTResult working = result(kCloud, QString(), 0.0);
        working.isProcessing = true;
        const QList<ModelCostRow> rows = modelCostStats({result(kLocal, u"a"_s), working});
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1], (ModelCostRow{kCloud, kCloud, 0.0, 0}));
    }

    void ratingsListEveryModelByUpCount()
    {
        const QList<STTResult> results{result(kLocal, u"a"_s, 1, ResultRating::down), notConfigured(kCloud),
                                       result(kCloud, u"b"_s, 1, ResultRating::up),
                                       result(kCloud, u"c"_s, 1, ResultRating::up), result(kLocal, u"d"_s)};
        QCOMPARE(ratedCount(results), 3);
        const QList<ModelRatingRow> rows = sttRatingStats(results);
        QCOMPARE(rows.size(), 2);
        // The name comes from the model's first result, failed or not.
        QCOMPARE(rows[0], (ModelRatingRow{kCloud, u"Groq Whisper"_s, 2, 0}));
        QCOMPARE(rows[1], (ModelRatingRow{kLocal, u"Whisper Large v3 Turbo (local)"_s, 0, 1}));
    }

    void equalKeysKeepTheOrderOfFirstAppearance()
    {
        const QString third = u"openai-whisper"_s;
        for (const QList<QString> &order : {QList{kLocal, kCloud, third}, QList{third, kCloud, kLocal}}) {
            QList<STTResult> results;
            for (const QString &id : order)
                results.append(notConfigured(id));
            QList<QString> rated, costed, timed;
            for (const auto &row : sttRatingStats(results))
                rated.append(row.modelId);
            for (const auto &row : modelCostStats(results))
                costed.append(row.modelId);
            for (const auto &row : modelLatencyStats(results))
                timed.append(row.modelId);
            QCOMPARE(rated, order);
            QCOMPARE(costed, order);
            QCOMPARE(timed, order);
        }
    }

    void numbersUseAPointWhateverTheLocale()
    {
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString cost = costText(0.00067, 2);
        const QString latency = latencyText(1.25);
        const QString tenths = formatDecimal(3.46, 1);
        QLocale::setDefault(previous);
        QCOMPARE(cost, u"$0.0007 (2 runs)"_s);
        QCOMPARE(latency, u"1.25s"_s);
        QCOMPARE(tenths, u"3.5"_s);
    }
};

QTEST_GUILESS_MAIN(WorkbenchStatisticsTest)
#include "WorkbenchStatistics.moc"
