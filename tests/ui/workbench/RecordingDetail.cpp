// The recording detail pane without rendering: its playback and picture state as the selection moves and
// clears, what it shows of a recording, and the edits that reach the store through the Workbench state.
#include "ui/workbench/RecordingDetailModel.h"
#include "ui/workbench/RecordingPictureProvider.h"
#include "workbench/WorkbenchModel.h"

#include "WorkbenchOnFakes.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class RecordingDetailTest : public QObject
{
    Q_OBJECT

private:
    std::optional<WorkbenchOnFakes> w;
    std::shared_ptr<ShownPicture> m_picture;
    std::unique_ptr<RecordingDetailModel> m_detail;

    WorkbenchRecordingData stored(int frames = 1600) const
    {
        return w->stored(QDateTime(QDate(2026, 12, 12), QTime(9, 30), Qt::UTC), frames);
    }

    // The Workbench as it starts on a store holding `recordings`, with the detail pane over it.
    void start(const QList<WorkbenchRecordingData> &recordings)
    {
        QVERIFY(w->start(recordings));
        m_detail = std::make_unique<RecordingDetailModel>(w->state.get(), w->players(), m_picture);
    }

    WorkbenchRecording *shown(int index) const { return w->state->recordings().at(index); }

    // The index on disk after the delayed save has run.
    QList<WorkbenchRecordingData> savedIndex()
    {
        QSignalSpy saved(w->state.get(), &WorkbenchState::saveFinished);
        w->clock.advance(1s);
        if (!saved.wait(30000))
            return {};
        return WorkbenchStore(w->storeFolder()).loadRecordings();
    }

    static STTResult result(const QString &modelId)
    {
        STTResult r;
        r.id = QUuid::createUuid();
        r.modelId = modelId;
        r.modelName = modelId;
        r.rawText = u"text"_s;
        return r;
    }

private Q_SLOTS:
    void init()
    {
        w.emplace();
        m_picture = std::make_shared<ShownPicture>();
    }
    void cleanup()
    {
        m_detail.reset();
        w.reset();
    }

    // The pane stays while the selection moves, and with it the playing clip; it goes with its state when
    // the selection is cleared, and the clip plays on to its end.
    void playbackFollowsTheSelection()
    {
        start({stored(1600), stored(3200)});
        QSignalSpy playing(m_detail.get(), &RecordingDetailModel::isPlayingChanged);
        m_detail->setRecording(shown(0));
        m_detail->togglePlayback();
        QVERIFY(m_detail->isPlaying());
        QCOMPARE(w->player.playedWavs().last().size(), 44 + 3200);

        m_detail->setRecording(shown(1));
        QVERIFY(m_detail->isPlaying());
        QCOMPARE(w->player.soundsPlaying(), 1);

        m_detail->togglePlayback(); // Stop, beside the other recording: the first clip ends
        QVERIFY(!m_detail->isPlaying());
        QCOMPARE(w->player.soundsPlaying(), 0);
        m_detail->togglePlayback(); // and now Play plays the recording shown
        QCOMPARE(w->player.playedWavs().last().size(), 44 + 6400);

        m_detail->setRecording(nullptr);
        QVERIFY(!m_detail->isPlaying());
        QCOMPARE(w->player.soundsPlaying(), 1);
        QCOMPARE(playing.count(), 4);
        m_detail->setRecording(shown(0)); // a new pane: Play, while the old clip still plays
        QVERIFY(!m_detail->isPlaying());
        w->player.finishPlaying();
        QTRY_VERIFY_WITH_TIMEOUT((w->clock.advance(100ms), w->player.soundsPlaying() == 0), 30000);
        QVERIFY(!m_detail->isPlaying());
        QCOMPARE(playing.count(), 4);
    }

    // Selecting a recording with other notes changes what the notes editor shows, which is saved like an
    // edit; the first recording a pane shows, and one with the same notes, save nothing.
    void switchingToOtherNotesSaves()
    {
        WorkbenchRecordingData first = stored();
        first.notes = u"first"_s;
        WorkbenchRecordingData second = stored();
        second.notes = u"second"_s;
        WorkbenchRecordingData same = stored();
        same.notes = u"second"_s;
        start({first, second, same});
        const int scheduled = w->clock.pendingCount(); // a save is one call on the clock

        m_detail->setRecording(w->state->recording(second.id));
        m_detail->setRecording(w->state->recording(same.id));
        QCOMPARE(w->clock.pendingCount(), scheduled);

        m_detail->setRecording(w->state->recording(first.id));
        QCOMPARE(w->clock.pendingCount(), scheduled + 1);
        QCOMPARE(savedIndex().size(), 3);
    }

    void clipPlaysToItsEnd()
    {
        start({stored()});
        const qsizetype before = w->player.playedWavs().size();
        m_detail->setRecording(shown(0));
        m_detail->togglePlayback();
        QVERIFY(m_detail->isPlaying());
        w->player.finishPlaying();
        QTRY_VERIFY_WITH_TIMEOUT((w->clock.advance(100ms), !m_detail->isPlaying()), 30000);
        QCOMPARE(w->player.soundsPlaying(), 0);
        m_detail->togglePlayback(); // plays again from the start
        QVERIFY(m_detail->isPlaying());
        QCOMPARE(w->player.playedWavs().size(), before + 2);
    }

    void unplayableAudioStaysAtPlay_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("playerFails");
        QTest::newRow("audio file gone") << false << false;
        QTest::newRow("no output device") << true << true;
    }

    void unplayableAudioStaysAtPlay()
    {
        QFETCH(bool, fileExists);
        QFETCH(bool, playerFails);
        w->player.setFailing(playerFails);
        start({stored(fileExists ? 1600 : 0)});
        QSignalSpy playing(m_detail.get(), &RecordingDetailModel::isPlayingChanged);
        m_detail->setRecording(shown(0));
        m_detail->togglePlayback();
        QVERIFY(!m_detail->isPlaying());
        QCOMPARE(playing.count(), 0);
    }

    void pictureFollowsTheSelection()
    {
        WorkbenchRecordingData decodable = stored();
        decodable.screenshot = WorkbenchOnFakes::jpeg(QSize(64, 48));
        WorkbenchRecordingData broken = stored();
        broken.screenshot = QByteArray("not a picture at all");
        start({decodable, broken, stored()});

        m_detail->setRecording(shown(0));
        QVERIFY(m_detail->hasScreenshot() && m_detail->hasContext());
        QVERIFY(m_detail->pictureSource().isEmpty()); // hidden until asked for
        m_detail->toggleScreenshot();
        QVERIFY(m_detail->showingScreenshot());
        const QString source = m_detail->pictureSource();
        QVERIFY(source.startsWith(u"image://workbench-picture/"_s));
        RecordingPictureProvider provider(m_picture);
        QSize size;
        QCOMPARE(provider.requestImage(source.section(u'/', 3), &size, {}).size(), QSize(64, 48));

        // Another recording: the picture stays shown; bytes that do not decode show nothing.
        m_detail->setRecording(shown(1));
        QVERIFY(m_detail->showingScreenshot());
        QVERIFY(m_detail->hasScreenshot());
        QVERIFY(m_detail->pictureSource().isEmpty());
        QVERIFY(provider.requestImage(source.section(u'/', 3), &size, {}).isNull()); // an outdated key

        m_detail->setRecording(shown(2));
        QVERIFY(!m_detail->hasContext());
        QVERIFY(m_detail->pictureSource().isEmpty());

        m_detail->setRecording(shown(0));
        QVERIFY(!m_detail->pictureSource().isEmpty());
        m_detail->setRecording(nullptr); // the pane goes, and its state with it
        QVERIFY(!m_detail->showingScreenshot());
        m_detail->setRecording(shown(0));
        QVERIFY(m_detail->pictureSource().isEmpty());
    }

    void headerAndContextTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<std::optional<QString>>("category");
        QTest::addColumn<bool>("hasContext");
        QTest::addColumn<QString>("categoryText");
        QTest::newRow("code editor") << std::optional(u"Kate"_s) << std::optional(u"codeEditor"_s) << true
                                     << u"(codeEditor)"_s;
        QTest::newRow("name only") << std::optional(u"Kate"_s) << std::optional<QString>() << true << QString();
        QTest::newRow("category without a name")
            << std::optional<QString>() << std::optional(u"email"_s) << false << QString();
    }

    void headerAndContextTexts()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(std::optional<QString>, category);
        WorkbenchRecordingData data = stored(52800); // 3.3 s
        data.appContextName = name;
        data.appContextCategory = category;
        start({data});
        QLocale::setDefault(QLocale(u"en_US"_s));
        m_detail->setRecording(shown(0));
        QTEST(m_detail->hasContext(), "hasContext");
        QTEST(m_detail->categoryText(), "categoryText");
        QCOMPARE(m_detail->appName(), name.value_or(QString()));
        QCOMPARE(m_detail->durationText(), u"3.3 seconds of audio"_s);
        QCOMPARE(m_detail->dateText(), u"December 12, 2026"_s);
    }

    // Each action changes the recording at once; a burst of them reaches the store in one write.
    void editsReachTheStore()
    {
        WorkbenchRecordingData data = stored();
        data.sttResults = {result(u"whisper-local"_s), result(u"groq-whisper"_s)};
        WorkbenchCleanupResult cleaned;
        cleaned.id = QUuid::createUuid();
        cleaned.cleanupMode = u"regex"_s;
        data.cleanupResults = {cleaned};
        data.tags = {u"fast speech"_s, u"from the store"_s, u"fast speech"_s};
        start({data});
        WorkbenchRecording *recording = shown(0);
        m_detail->setRecording(recording);
        const QString local = uuidString(data.sttResults.at(0).id);

        m_detail->pressRating(local, true);
        QCOMPARE(recording->sttResults().at(0).rating, std::optional(ResultRating::up));
        QCOMPARE(m_detail->sttCards()->cards().at(0).rating, u"up"_s);
        m_detail->pressRating(local, true);
        QCOMPARE(recording->sttResults().at(0).rating, std::nullopt);
        m_detail->pressRating(local, true);
        m_detail->pressRating(local, false);
        QCOMPARE(recording->sttResults().at(0).rating, std::optional(ResultRating::down));
        QCOMPARE(recording->sttResults().at(1).rating, std::nullopt);

        m_detail->pressRating(uuidString(cleaned.id), false);
        m_detail->setResultNotes(uuidString(cleaned.id), u"too formal"_s);
        for (const QString &typed : {u"a"_s, u"ab"_s, u"abc"_s})
            m_detail->setResultNotes(local, typed);
        QCOMPARE(m_detail->sttCards()->cards().at(0).notes, u"abc"_s);
        QCOMPARE(m_detail->cleanupCards()->cards().at(0).rating, u"down"_s);

        // The toggle removes every occurrence, and switching it on again appends it once.
        m_detail->toggleTag(u"fast speech"_s);
        QCOMPARE(recording->tags(), QStringList{u"from the store"_s});
        QVERIFY(!m_detail->tagToggles()->index(4).data(TagTogglesModel::SelectedRole).toBool());
        m_detail->toggleTag(u"technical"_s);
        QVERIFY(m_detail->tagToggles()->index(2).data(TagTogglesModel::SelectedRole).toBool());
        m_detail->setNotes(u"noisy room"_s);

        const QList<WorkbenchRecordingData> index = savedIndex();
        QCOMPARE(index.size(), 1);
        const WorkbenchRecordingData &saved = index.first();
        QCOMPARE(saved.sttResults.at(0).rating, std::optional(ResultRating::down));
        QCOMPARE(saved.sttResults.at(0).notes, u"abc"_s);
        QCOMPARE(saved.cleanupResults.at(0).rating, std::optional(ResultRating::down));
        QCOMPARE(saved.cleanupResults.at(0).notes, u"too formal"_s);
        QCOMPARE(saved.tags, (QStringList{u"from the store"_s, u"technical"_s}));
        QCOMPARE(saved.notes, u"noisy room"_s);
    }
};

QTEST_MAIN(RecordingDetailTest)
#include "RecordingDetail.moc"
