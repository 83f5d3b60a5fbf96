#include "workbench/WorkbenchModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<ResultRating>)

namespace {

STTResult sttResult(bool processing)
{
    STTResult result;
    result.id = QUuid::createUuid();
    result.modelId = u"whisper-local"_s;
    result.isProcessing = processing;
    return result;
}

WorkbenchCleanupResult cleanupResult(bool processing)
{
    WorkbenchCleanupResult result;
    result.id = QUuid::createUuid();
    result.cleanupMode = u"regex"_s;
    result.isProcessing = processing;
    return result;
}

WorkbenchRecording newRecording()
{
    return WorkbenchRecording(u"/store/audio/a.wav"_s, 2.5, QDateTime::currentDateTimeUtc());
}

} // namespace

class WorkbenchModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newRecordingStartsEmptyWithItsDuration()
    {
        const QDateTime now(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
        WorkbenchRecording first(u"/a.wav"_s, 3.25, now);
        WorkbenchRecording second(u"/a.wav"_s, 3.25, now);
        QVERIFY(!first.id().isNull());
        QVERIFY(first.id() != second.id());
        QCOMPARE(first.createdAt(), now);
        QCOMPARE(first.durationSeconds(), 3.25);
        QVERIFY(!first.screenshot() && !first.appContextName() && first.sttResults().isEmpty());
        QCOMPARE(first.idString(), first.id().toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(first.idString().size(), 36);
    }

    void processingFollowsTheResults_data()
    {
        QTest::addColumn<QList<bool>>("stt");
        QTest::addColumn<QList<bool>>("cleanup");
        QTest::addColumn<bool>("processing");
        QTest::newRow("no results") << QList<bool>{} << QList<bool>{} << false;
        QTest::newRow("all finished") << QList<bool>{false, false} << QList<bool>{false} << false;
        QTest::newRow("one transcript working") << QList<bool>{false, true} << QList<bool>{} << true;
        QTest::newRow("one cleanup working") << QList<bool>{false, false} << QList<bool>{false, true} << true;
    }

    void processingFollowsTheResults()
    {
        QFETCH(QList<bool>, stt);
        QFETCH(QList<bool>, cleanup);
        QFETCH(bool, processing);
        WorkbenchRecording recording = newRecording();
        QSignalSpy flips(&recording, &WorkbenchRecording::isProcessingChanged);
        QList<STTResult> sttResults;
        for (bool p : stt)
            sttResults.append(sttResult(p));
        QList<WorkbenchCleanupResult> cleanupResults;
        for (bool p : cleanup)
            cleanupResults.append(cleanupResult(p));
        recording.setSttResults(sttResults);
        recording.setCleanupResults(cleanupResults);
        QCOMPARE(recording.isProcessing(), processing);
        QCOMPARE(flips.count(), processing ? 1 : 0);
    }

    void appContextRebuiltFromItsStrings_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<std::optional<QString>>("bundleId");
        QTest::addColumn<std::optional<QString>>("category");
        QTest::addColumn<bool>("present");
        QTest::addColumn<AppContext::Category>("expectedCategory");
        const std::optional<QString> none;
        QTest::newRow("no name: none") << none << std::optional(u"org.gnome.Evolution"_s) << std::optional(u"email"_s)
                                       << false << AppContext::Category::general;
        QTest::newRow("known category") << std::optional(u"Code"_s) << std::optional(u"code"_s)
                                        << std::optional(u"codeEditor"_s) << true << AppContext::Category::codeEditor;
        QTest::newRow("missing category: general") << std::optional(u"Code"_s) << none << none << true
                                                   << AppContext::Category::general;
        QTest::newRow("unknown category: general") << std::optional(u"Code"_s) << none << std::optional(u"CodeEditor"_s)
                                                   << true << AppContext::Category::general;
    }

    void appContextRebuiltFromItsStrings()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(std::optional<QString>, bundleId);
        QFETCH(std::optional<QString>, category);
        QFETCH(bool, present);
        QFETCH(AppContext::Category, expectedCategory);
        WorkbenchRecording recording = newRecording();
        recording.setAppContextName(name);
        recording.setAppContextBundleId(bundleId);
        recording.setAppContextCategory(category);
        const std::optional<AppContext> context = recording.appContext();
        QCOMPARE(context.has_value(), present);
        if (!context)
            return;
        QCOMPARE(context->appName, *name);
        QCOMPARE(context->bundleId, bundleId);
        QCOMPARE(context->category, expectedCategory);
    }

    void equalWritesAreSilentButResultListsAlwaysNotify()
    {
        WorkbenchRecording recording = newRecording();
        QSignalSpy notes(&recording, &WorkbenchRecording::notesChanged);
        QSignalSpy tags(&recording, &WorkbenchRecording::tagsChanged);
        QSignalSpy duration(&recording, &WorkbenchRecording::durationSecondsChanged);
        QSignalSpy context(&recording, &WorkbenchRecording::appContextChanged);
        QSignalSpy results(&recording, &WorkbenchRecording::sttResultsChanged);

        recording.setNotes(u"first take"_s);
        recording.setNotes(u"first take"_s);
        recording.setTags({u"noisy"_s});
        recording.setTags({u"noisy"_s});
        recording.setDurationSeconds(2.5); // as created
        AppContext app;
        app.appName = u"Mousepad"_s;
        app.category = AppContext::Category::notes;
        recording.setAppContext(app);
        recording.setAppContext(app);
        const QList<STTResult> list{sttResult(false)};
        recording.setSttResults(list);
        recording.setSttResults(list);

        QCOMPARE(notes.count(), 1);
        QCOMPARE(tags.count(), 1);
        QCOMPARE(duration.count(), 0);
        QCOMPARE(context.count(), 1);
        QCOMPARE(recording.appContextCategory(), std::optional(u"notes"_s));
        QCOMPARE(results.count(), 2);
    }

    void ratingPresses_data()
    {
        QTest::addColumn<QList<ResultRating>>("presses");
        QTest::addColumn<std::optional<ResultRating>>("expected");
        QTest::newRow("up") << QList{ResultRating::up} << std::optional(ResultRating::up);
        QTest::newRow("up, up: cleared") << QList{ResultRating::up, ResultRating::up} << std::optional<ResultRating>();
        QTest::newRow("up, down: down") << QList{ResultRating::up, ResultRating::down} << std::optional(ResultRating::down);
        QTest::newRow("down, up: up") << QList{ResultRating::down, ResultRating::up} << std::optional(ResultRating::up);
        QTest::newRow("down, down: cleared") << QList{ResultRating::down, ResultRating::down}
                                             << std::optional<ResultRating>();
    }

    void ratingPresses()
    {
        QFETCH(QList<ResultRating>, presses);
        QFETCH(std::optional<ResultRating>, expected);
        WorkbenchRecording recording = newRecording();
        const STTResult stt = sttResult(false);
        const WorkbenchCleanupResult cleanup = cleanupResult(false);
        recording.setSttResults({sttResult(false), stt});
        recording.setCleanupResults({cleanup});
        for (ResultRating press : presses) {
            QVERIFY(recording.pressSttRating(stt.id, press));
            QVERIFY(recording.pressCleanupRating(cleanup.id, press));
        }
        QCOMPARE(recording.sttResults().at(1).rating, expected);
        QCOMPARE(recording.sttResults().at(0).rating, std::optional<ResultRating>()); // the other result untouched
        QCOMPARE(recording.cleanupResults().at(0).rating, expected);
    }

    void editsOfAnUnknownResultChangeNothing()
    {
        WorkbenchRecording recording = newRecording();
        recording.setSttResults({sttResult(false)});
        QSignalSpy results(&recording, &WorkbenchRecording::sttResultsChanged);
        QVERIFY(!recording.pressSttRating(QUuid::createUuid(), ResultRating::up));
        QVERIFY(!recording.setSttNotes(QUuid::createUuid(), u"lost"_s));
        QCOMPARE(results.count(), 0);
        QVERIFY(recording.setSttNotes(recording.sttResults().first().id, u"kept"_s));
        QCOMPARE(recording.sttResults().first().notes, u"kept"_s);
    }

    void toggleTagAddsThenRemoves()
    {
        WorkbenchRecording recording = newRecording();
        recording.toggleTag(u"accent"_s);
        recording.toggleTag(u"noisy"_s);
        QCOMPARE(recording.tags(), (QStringList{u"accent"_s, u"noisy"_s}));
        recording.toggleTag(u"accent"_s);
        QCOMPARE(recording.tags(), QStringList{u"noisy"_s});
    }

    void ratingRawValues()
    {
        QCOMPARE(rawValue(ResultRating::up), u"up"_s);
        QCOMPARE(ratingFromRawValue(u"down"_s), std::optional(ResultRating::down));
        QCOMPARE(ratingFromRawValue(u"Up"_s), std::optional<ResultRating>());
    }
};

QTEST_GUILESS_MAIN(WorkbenchModelTest)
#include "WorkbenchModel.moc"
