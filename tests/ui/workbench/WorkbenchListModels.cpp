// The Workbench window's models without rendering: the row texts, rows that follow their recordings in
// place (no reset, the selection kept by id), the result cards and their cleanup groups, the tag toggles
// and the statistics lines.
#include "ui/workbench/RecordingListModel.h"
#include "ui/workbench/ResultCardsModel.h"
#include "ui/workbench/StatsModel.h"
#include "workbench/WorkbenchModel.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

STTResult stt(const QString &modelId, bool processing, std::optional<ResultRating> rating = std::nullopt)
{
    STTResult result;
    result.id = QUuid::createUuid();
    result.modelId = modelId;
    result.modelName = modelId;
    result.isProcessing = processing;
    result.rating = rating;
    return result;
}

WorkbenchCleanupResult cleanup(const QString &mode, const QString &input = u"whisper-local"_s)
{
    WorkbenchCleanupResult result;
    result.id = QUuid::createUuid();
    result.cleanupMode = mode;
    result.inputSTTModelId = input;
    result.cleanedText = mode + u" text"_s;
    return result;
}

std::unique_ptr<WorkbenchRecording> recording(double seconds = 3.2)
{
    return std::make_unique<WorkbenchRecording>(QUuid::createUuid(), u"/store/audio/x.wav"_s,
                                                QDateTime(QDate(2026, 12, 12), QTime(14, 5), Qt::UTC), seconds);
}

// Records the structural signals a model sends, to tell in-place changes from resets.
struct ModelEvents {
    explicit ModelEvents(QAbstractItemModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , changed(model, &QAbstractItemModel::dataChanged)
        , resets(model, &QAbstractItemModel::modelReset)
    {
    }
    void clear()
    {
        inserted.clear();
        removed.clear();
        moved.clear();
        changed.clear();
        resets.clear();
    }
    // Rows named by the dataChanged signals, in order.
    QList<int> changedRows() const
    {
        QList<int> rows;
        for (const QList<QVariant> &signal : changed) {
            for (int row = signal[0].toModelIndex().row(); row <= signal[1].toModelIndex().row(); ++row)
                rows.append(row);
        }
        return rows;
    }
    QSignalSpy inserted, removed, moved, changed, resets;
};

QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<ResultRating>)

class WorkbenchListModelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(u"en_US"_s)); }

    void rowTexts_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QList<STTResult>>("results");
        QTest::addColumn<QList<WorkbenchCleanupResult>>("cleanups");
        QTest::addColumn<std::optional<QString>>("appName");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("up");
        QTest::addColumn<int>("down");

        const auto local = u"whisper-local"_s;
        const auto cloud = u"groq-whisper"_s;
        QTest::newRow("both transcripts working")
            << 3.2 << QList{stt(local, true), stt(cloud, true)} << QList<WorkbenchCleanupResult>{} << std::optional<QString>()
            << u"3.2s audio · 0/2 models"_s << 0 << 0;
        STTResult failed = stt(cloud, false);
        failed.error = u"Not configured"_s;
        QTest::newRow("a failed transcript counts as done")
            << 3.2 << QList{stt(local, true), failed} << QList<WorkbenchCleanupResult>{} << std::optional<QString>()
            << u"3.2s audio · 1/2 models"_s << 0 << 0;
        QTest::newRow("with the application, rounded to one decimal")
            << 3.46 << QList{stt(local, false), stt(cloud, false)} << QList<WorkbenchCleanupResult>{}
            << std::optional(u"Mousepad"_s) << u"3.5s audio · 2/2 models · Mousepad"_s << 0 << 0;
        QTest::newRow("no results yet") << 0.0 << QList<STTResult>{} << QList<WorkbenchCleanupResult>{}
                                        << std::optional<QString>() << u"0.0s audio · 0/0 models"_s << 0 << 0;
        QTest::newRow("one up")
            << 1.0 << QList{stt(local, false, ResultRating::up), stt(cloud, false)} << QList<WorkbenchCleanupResult>{}
            << std::optional<QString>() << u"1.0s audio · 2/2 models"_s << 1 << 0;
        QTest::newRow("up and down")
            << 1.0 << QList{stt(local, false, ResultRating::down), stt(cloud, false, ResultRating::up)}
            << QList<WorkbenchCleanupResult>{} << std::optional<QString>() << u"1.0s audio · 2/2 models"_s << 1 << 1;
        WorkbenchCleanupResult rated = cleanup(u"regex"_s);
        rated.rating = ResultRating::up;
        QTest::newRow("cleanup ratings do not count")
            << 1.0 << QList{stt(local, false)} << QList{rated} << std::optional<QString>()
            << u"1.0s audio · 1/1 models"_s << 0 << 0;
    }

    void rowTexts()
    {
        QFETCH(double, seconds);
        QFETCH(QList<STTResult>, results);
        QFETCH(QList<WorkbenchCleanupResult>, cleanups);
        QFETCH(std::optional<QString>, appName);
        QFETCH(QString, summary);
        QFETCH(int, up);
        QFETCH(int, down);

        const auto shown = recording(seconds);
        shown->setSttResults(results);
        shown->setCleanupResults(cleanups);
        shown->setAppContextName(appName);
        shown->setTags({u"noisy"_s, u"my own tag"_s, u"email"_s});
        RecordingListModel model;
        model.setRecordings({shown.get()});
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(RecordingListModel::SummaryTextRole).toString(), summary);
        QCOMPARE(row.data(RecordingListModel::UpCountRole).toInt(), up);
        QCOMPARE(row.data(RecordingListModel::DownCountRole).toInt(), down);
        QCOMPARE(row.data(RecordingListModel::HasRatingsRole).toBool(), up + down > 0);
        QCOMPARE(row.data(RecordingListModel::TagsRole).toStringList(),
                 (QStringList{u"noisy"_s, u"my own tag"_s, u"email"_s}));
        QCOMPARE(row.data(RecordingListModel::TimeTextRole).toString(),
                 QLocale().toString(QDateTime(QDate(2026, 12, 12), QTime(14, 5), Qt::UTC).toLocalTime().time(),
                                    u"h:mm AP"_s));
    }

    void insertionAtTheTopKeepsTheSelection()
    {
        const auto older = recording();
        const auto selected = recording();
        const auto arriving = recording();
        RecordingListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRecordings({selected.get(), older.get()});
        model.setSelectedId(selected->id());
        QCOMPARE(model.selectedRow(), 0);

        ModelEvents events(&model);
        model.setRecordings({arriving.get(), selected.get(), older.get()});
        QCOMPARE(events.resets.count(), 0);
        QCOMPARE(events.inserted.count(), 1);
        QCOMPARE(events.inserted.first().at(1).toInt(), 0);
        QCOMPARE(events.inserted.first().at(2).toInt(), 0);
        QCOMPARE(events.changed.count(), 0);
        QCOMPARE(model.selectedRow(), 1);
        QCOMPARE(column(model, RecordingListModel::SelectedRole), (QStringList{u"false"_s, u"true"_s, u"false"_s}));
        QCOMPARE(column(model, RecordingListModel::RecordingIdRole),
                 (QStringList{arriving->idString(), selected->idString(), older->idString()}));

        // A result arriving for one recording updates its row alone.
        events.clear();
        older->setSttResults({stt(u"whisper-local"_s, true)});
        QCOMPARE(events.resets.count() + events.inserted.count() + events.removed.count(), 0);
        const QList<int> changedRows = events.changedRows();
        QCOMPARE(QSet<int>(changedRows.begin(), changedRows.end()), QSet<int>{2});
        QVERIFY(model.index(2).data(RecordingListModel::IsProcessingRole).toBool());

        // Moving the selection reports the two rows whose highlight flips.
        events.clear();
        model.setSelectedId(older->id());
        QCOMPARE(events.changedRows(), (QList<int>{1, 2}));
        QCOMPARE(model.neighbourId(-1), selected->idString());
        QCOMPARE(model.neighbourId(1), older->idString()); // clamped at the end
    }

    void cleanupCardsGroupedInFixedOrder()
    {
        const WorkbenchCleanupResult haiku1 = cleanup(u"haiku"_s);
        const WorkbenchCleanupResult regex1 = cleanup(u"regex"_s);
        const WorkbenchCleanupResult unknown = cleanup(u"gpt"_s);
        const WorkbenchCleanupResult none = cleanup(u"none"_s);
        const WorkbenchCleanupResult haiku2 = cleanup(u"haiku"_s, u"groq-whisper"_s);
        const WorkbenchCleanupResult ollama = cleanup(u"ollama"_s);

        ResultCardsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCleanupResults({haiku1, regex1, unknown, none, haiku2, ollama});
        QCOMPARE(column(model, ResultCardsModel::ResultIdRole),
                 (QStringList{uuidString(none.id), uuidString(regex1.id), uuidString(haiku1.id), uuidString(haiku2.id),
                              uuidString(ollama.id)}));
        QCOMPARE(column(model, ResultCardsModel::GroupTitleRole),
                 (QStringList{u"No Cleanup (Raw)"_s, u"Regex Cleanup (Free)"_s, u"Haiku Cleanup (Cloud)"_s,
                              u"Haiku Cleanup (Cloud)"_s, u"Ollama Cleanup (Local)"_s}));
        QCOMPARE(column(model, ResultCardsModel::FirstInGroupRole),
                 (QStringList{u"true"_s, u"true"_s, u"true"_s, u"false"_s, u"true"_s}));
        QCOMPARE(model.index(3).data(ResultCardsModel::TitleRole).toString(), u"from groq-whisper"_s);

        // A second regex result lands at the end of its group, as one inserted row.
        ModelEvents events(&model);
        const WorkbenchCleanupResult regex2 = cleanup(u"regex"_s, u"groq-whisper"_s);
        model.setCleanupResults({haiku1, regex1, unknown, none, haiku2, ollama, regex2});
        QCOMPARE(events.resets.count() + events.removed.count() + events.moved.count(), 0);
        QCOMPARE(events.inserted.count(), 1);
        QCOMPARE(events.inserted.first().at(1).toInt(), 2);
        QCOMPARE(events.changed.count(), 0);
        QCOMPARE(model.index(2).data(ResultCardsModel::FirstInGroupRole).toBool(), false);

        // Only the modes of the results present make groups.
        model.setCleanupResults({regex1, haiku1});
        QCOMPARE(column(model, ResultCardsModel::GroupTitleRole),
                 (QStringList{u"Regex Cleanup (Free)"_s, u"Haiku Cleanup (Cloud)"_s}));
    }

    void cardTexts_data()
    {
        QTest::addColumn<bool>("cleanupCard");
        QTest::addColumn<double>("latency");
        QTest::addColumn<double>("cost");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("latencyText");
        QTest::addColumn<QString>("costText");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("bodyText");

        const std::optional<QString> noError;
        QTest::newRow("free transcript") << false << 1.5 << 0.0 << noError << u"hello"_s << u"1.50s"_s << u"Free"_s
                                         << QString() << u"hello"_s;
        QTest::newRow("paid transcript") << false << 0.25 << 0.000335 << noError << u"hi"_s << u"0.25s"_s
                                         << u"$0.0003"_s << QString() << u"hi"_s;
        QTest::newRow("an error hides the text") << false << 0.0 << 0.000335 << std::optional(u"HTTP 401"_s)
                                                 << u"partial"_s << u"0.00s"_s << u"$0.0003"_s << u"HTTP 401"_s << QString();
        QTest::newRow("neither error nor text") << false << 0.0 << 0.0 << noError << QString() << u"0.00s"_s
                                                << u"Free"_s << QString() << QString();
        QTest::newRow("cleanup: three decimals") << true << 1.5 << 0.0003 << noError << u"Clean."_s << u"1.500s"_s
                                                 << u"$0.0003"_s << QString() << u"Clean."_s;
        QTest::newRow("cleanup: an error is never shown") << true << 0.0 << 0.0 << std::optional(u"boom"_s)
                                                          << u"Kept."_s << u"0.000s"_s << u"Free"_s << QString()
                                                          << u"Kept."_s;
    }

    void cardTexts()
    {
        QFETCH(bool, cleanupCard);
        QFETCH(double, latency);
        QFETCH(double, cost);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, text);
        ResultCard card;
        if (cleanupCard) {
            WorkbenchCleanupResult result = cleanup(u"regex"_s);
            result.latencySeconds = latency;
            result.costUSD = cost;
            result.error = error;
            result.cleanedText = text;
            card = ResultCardsModel::cleanupCard(result);
        } else {
            STTResult result = stt(u"groq-whisper"_s, false);
            result.latencySeconds = latency;
            result.costUSD = cost;
            result.error = error;
            result.rawText = text;
            card = ResultCardsModel::sttCard(result);
        }
        QTEST(card.latencyText, "latencyText");
        QTEST(card.costText, "costText");
        QTEST(card.errorText, "errorText");
        QTEST(card.bodyText, "bodyText");
        QCOMPARE(card.isFree, cost == 0.0);
    }

    void resultArrivingUpdatesItsCardOnly()
    {
        STTResult local = stt(u"whisper-local"_s, true);
        STTResult cloud = stt(u"groq-whisper"_s, true);
        ResultCardsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSttResults({local, cloud});
        ModelEvents events(&model);
        cloud.isProcessing = false;
        cloud.rawText = u"hello"_s;
        model.setSttResults({local, cloud});
        QCOMPARE(events.resets.count() + events.inserted.count() + events.removed.count() + events.moved.count(), 0);
        QCOMPARE(events.changedRows(), QList<int>{1});
        QCOMPARE(model.index(1).data(ResultCardsModel::BodyTextRole).toString(), u"hello"_s);
    }

    // The statistics lines re-sort as figures change: lines move, none is rebuilt.
    void statisticsLinesMoveInPlace()
    {
        const auto first = recording();
        first->setSttResults({stt(u"whisper-local"_s, false), stt(u"groq-whisper"_s, false)});
        StatsModel stats;
        QAbstractItemModelTester tester(stats.ratingLines(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        stats.refresh({first.get()});
        QCOMPARE(stats.recordingsText(), u"1 recordings"_s);
        QCOMPARE(stats.ratedCount(), 0);
        // Equal counts keep the order of first appearance.
        QCOMPARE(column(*stats.ratingLines(), StatsLinesModel::ModelIdRole),
                 (QStringList{u"whisper-local"_s, u"groq-whisper"_s}));

        ModelEvents events(stats.ratingLines());
        first->pressSttRating(first->sttResults().at(1).id, ResultRating::up);
        stats.refresh({first.get()});
        QCOMPARE(stats.ratedCount(), 1);
        QCOMPARE(stats.ratedText(), u"1 rated"_s);
        QCOMPARE(column(*stats.ratingLines(), StatsLinesModel::ModelIdRole),
                 (QStringList{u"groq-whisper"_s, u"whisper-local"_s}));
        QCOMPARE(stats.ratingLines()->lines().first().upCount, 1);
        QCOMPARE(events.resets.count() + events.inserted.count() + events.removed.count(), 0);
        QCOMPARE(events.moved.count(), 1);
    }
};

QTEST_MAIN(WorkbenchListModelsTest)
#include "WorkbenchListModels.moc"
