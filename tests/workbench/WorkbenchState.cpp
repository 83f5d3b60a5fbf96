#include "workbench/WorkbenchState.h"

#include "FakeAudioPlayer.h"
#include "FakeClock.h"
#include "FakeMicrophone.h"
#include "FakeProviders.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include "core/AppEnvironment.h"
#include "core/Chime.h"
#include "core/RegexCleanupService.h"
#include "platform/audio/WavFormat.h"
#include "state/AppState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kLocal = u"whisper-local"_s;
const QString kCloud = u"groq-whisper"_s;

TranscriptionResult heard(const QString &text, double latency = 0.8)
{
    return TranscriptionResult{text, latency, std::nullopt};
}

struct Row {
    QString input;
    QString mode;
    friend bool operator==(const Row &, const Row &) = default;
};

QList<Row> cleanupRows(const WorkbenchRecording &recording)
{
    QList<Row> rows;
    for (const WorkbenchCleanupResult &result : recording.cleanupResults())
        rows.append({result.inputSTTModelId, result.cleanupMode});
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<TranscriptionResult>)
Q_DECLARE_METATYPE(QList<Row>)

// The Workbench with fake providers on a virtual clock: the local engine, the cloud endpoint and the LLM
// cleanup answer after the delays each test sets.
class WorkbenchStateTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::unique_ptr<FakeClock> m_clock;
    std::optional<FakeAudioPlayer> m_chimes; // each test hears only its own chimes
    AppEnvironment m_appEnv;
    QList<QPointer<FakeMicrophone>> m_microphones;
    std::unique_ptr<FakeTranscriptionProvider> m_local;
    std::unique_ptr<FakeTranscriptionProvider> m_cloud;
    std::unique_ptr<FakeCleanupProvider> m_llm;
    bool m_llmConfigured = true;
    std::unique_ptr<WorkbenchState> m_state;

    QString storeFolder() const { return m_env->path(u"data/Kestrin/Workbench"_s); }

    void makeState()
    {
        WorkbenchServices services;
        services.environment = &m_appEnv;
        services.storeFolder = storeFolder();
        services.speechToText = {m_local.get(), m_cloud.get()};
        services.llmCleanup = m_llm.get();
        services.llmCleanupConfigured = [this] { return m_llmConfigured; };
        m_state = std::make_unique<WorkbenchState>(services);
    }

    // A dictation's temporary copy, as the pipeline hands it over.
    QString pipelineCopy(const QByteArray &bytes = "RIFF dictation")
    {
        return m_env->writeFile(u"runtime/workbench_%1.wav"_s.arg(QUuid::createUuid().toString(QUuid::Id128)), bytes);
    }

    WorkbenchRecording *handOver(std::optional<AppContext> context = std::nullopt,
                                 std::optional<QByteArray> picture = std::nullopt)
    {
        m_state->addRecordingFromPipeline(pipelineCopy(), picture, context, 3.46);
        return m_state->recordings().isEmpty() ? nullptr : m_state->recordings().first();
    }

    // Lets the run's posted start happen and every answer due within `step` arrive.
    void advance(std::chrono::milliseconds step)
    {
        QCoreApplication::processEvents();
        m_clock->advance(step);
        QCoreApplication::processEvents();
    }

    void waitForSaves(QSignalSpy &saves, int count)
    {
        QTRY_VERIFY_WITH_TIMEOUT(saves.count() >= count, 30000);
    }

    QByteArray storedIndex() const
    {
        QFile index(QDir(storeFolder()).filePath(u"recordings.json"_s));
        return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
    }

    // The path the log names for a recording the store could not take.
    static QString keptPath(const LogCapture &log)
    {
        const QString prefix = u"[WORKBENCH] Recording left out, its audio stays at "_s;
        for (const QString &text : log.texts(u"Workbench"_s)) {
            if (text.startsWith(prefix))
                return text.mid(prefix.size());
        }
        return {};
    }

    // A recording as the recorder writes it: `seconds` of a soft tone.
    static QByteArray recordingBytes(double seconds)
    {
        QByteArray samples(qsizetype(seconds * 16000) * 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = char((i * 13) % 97);
        return pcmWavHeader(16000, 1, 16, quint32(samples.size())) + samples;
    }

    // What the next launch does with the temporary folder: takes the recordings a crash left into the store.
    QList<WorkbenchRecordingData> startAsTheNextLaunchDoes()
    {
        const QStringList leftovers = AudioRecordingService::findLeftoverRecordings(m_appEnv.tempFolder)
                                      + AppState::findLeftoverHandOffCopies(m_appEnv.tempFolder);
        auto loading = WorkbenchState::loadStore(storeFolder(), leftovers);
        return loading.future().result();
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_clock = std::make_unique<FakeClock>();
        m_microphones.clear();
        QDir().mkpath(m_env->path(u"runtime"_s));
        m_chimes.emplace();
        installChimePlayer(&*m_chimes);
        m_appEnv = {};
        m_appEnv.clock = m_clock.get();
        m_appEnv.tempFolder = m_env->path(u"runtime"_s);
        m_appEnv.audioPlayer = &*m_chimes;
        m_appEnv.makeMicrophone = [this]() -> std::unique_ptr<MicrophoneCapture> {
            auto microphone = std::make_unique<FakeMicrophone>();
            m_microphones.append(microphone.get());
            return microphone;
        };
        m_local = std::make_unique<FakeTranscriptionProvider>(*m_clock, kLocal, u"Whisper Large v3 Turbo (local)"_s, 0.0);
        m_cloud = std::make_unique<FakeTranscriptionProvider>(*m_clock, kCloud, u"Groq Whisper"_s, 0.000335);
        m_llm = std::make_unique<FakeCleanupProvider>(*m_clock, u"LLM: "_s);
        m_llmConfigured = true;
        m_local->setAnswer({heard(u"hello world"_s, 2.0), 2s});
        m_cloud->setAnswer({heard(u"hello, world"_s, 0.4), 1s});
        makeState();
    }

    void cleanup()
    {
        m_state.reset();
        m_local.reset();
        m_cloud.reset();
        m_llm.reset();
        m_clock.reset(); // what a test left waiting never wakes in the next one
        installChimePlayer(nullptr);
    }

    void comparisonScenarios_data()
    {
        QTest::addColumn<bool>("localReady");
        QTest::addColumn<bool>("cloudReady");
        QTest::addColumn<bool>("llmConfigured");
        QTest::addColumn<std::optional<TranscriptionResult>>("cloudAnswer");
        QTest::addColumn<QString>("localError");
        QTest::addColumn<QString>("cloudError");
        QTest::addColumn<QList<Row>>("cleanups");

        const std::optional<TranscriptionResult> normal = heard(u"hello, world"_s, 0.4);
        QTest::newRow("both ready") << true << true << true << normal << QString() << QString()
                                    << QList<Row>{{kLocal, u"regex"_s}, {kLocal, u"haiku"_s},
                                                  {kCloud, u"regex"_s}, {kCloud, u"haiku"_s}};
        QTest::newRow("cloud not ready") << true << false << true << normal << QString() << u"Not configured"_s
                                         << QList<Row>{{kLocal, u"regex"_s}, {kLocal, u"haiku"_s}};
        QTest::newRow("local not ready") << false << true << true << normal << u"Not configured"_s << QString()
                                         << QList<Row>{{kCloud, u"regex"_s}, {kCloud, u"haiku"_s}};
        QTest::newRow("no LLM key") << true << true << false << normal << QString() << QString()
                                    << QList<Row>{{kLocal, u"regex"_s}, {kCloud, u"regex"_s}};
        QTest::newRow("an error result") << true << true << true
                                         << std::optional(TranscriptionResult{QString(), 0.3, u"HTTP 503"_s})
                                         << QString() << u"HTTP 503"_s
                                         << QList<Row>{{kLocal, u"regex"_s}, {kLocal, u"haiku"_s}};
        QTest::newRow("an empty transcript") << true << true << true << std::optional(heard(QString(), 0.3))
                                             << QString() << QString()
                                             << QList<Row>{{kLocal, u"regex"_s}, {kLocal, u"haiku"_s}};
        QTest::newRow("ready but no result") << true << true << false << std::optional<TranscriptionResult>()
                                             << QString() << u"Not configured"_s
                                             << QList<Row>{{kLocal, u"regex"_s}};
    }

    void comparisonScenarios()
    {
        QFETCH(bool, localReady);
        QFETCH(bool, cloudReady);
        QFETCH(bool, llmConfigured);
        QFETCH(std::optional<TranscriptionResult>, cloudAnswer);
        QFETCH(QString, localError);
        QFETCH(QString, cloudError);
        QFETCH(QList<Row>, cleanups);
        m_local->setIsReady(localReady);
        m_cloud->setIsReady(cloudReady);
        m_llmConfigured = llmConfigured;
        m_cloud->setAnswer({cloudAnswer, 1s});

        LogCapture log;
        AppContext context;
        context.appName = u"Mousepad"_s;
        context.category = AppContext::Category::notes;
        WorkbenchRecording *recording = handOver(context, QByteArray("jpeg"));
        QVERIFY(recording);
        advance(0ms);
        QCOMPARE(recording->sttResults().size(), 2);
        QVERIFY(recording->isProcessing());
        advance(3s);
        QTRY_VERIFY_WITH_TIMEOUT(!recording->isProcessing(), 30000); // the text rules run on the pool

        const STTResult local = recording->sttResults().at(0);
        const STTResult cloud = recording->sttResults().at(1);
        QCOMPARE(local.modelId, kLocal);
        QCOMPARE(local.modelType, u"local"_s);
        QCOMPARE(local.costUSD, 0.0);
        QCOMPARE(cloud.modelId, kCloud);
        QCOMPARE(cloud.modelType, u"cloud"_s);
        QCOMPARE(cloud.costUSD, 0.000335); // kept whatever the outcome
        QCOMPARE(local.error.value_or(QString()), localError);
        QCOMPARE(cloud.error.value_or(QString()), cloudError);
        if (cloudError == u"Not configured") {
            QCOMPARE(cloud.rawText, QString());
            QCOMPARE(cloud.latencySeconds, 0.0);
            QVERIFY(log.contains(u"[WORKBENCH] STT groq-whisper: 0 chars in 0.00s"_s));
        }
        if (!localReady)
            QVERIFY(m_local->transcribedPaths().isEmpty()); // a provider that is not ready is not called
        if (cloudReady && cloudAnswer && !cloudAnswer->error)
            QCOMPARE(cloud.latencySeconds, cloudAnswer->latencySeconds); // the provider's own measurement

        QCOMPARE(cleanupRows(*recording), cleanups);
        for (const WorkbenchCleanupResult &result : recording->cleanupResults()) {
            const QString input = result.inputSTTModelId == kLocal ? local.rawText : cloud.rawText;
            QCOMPARE(result.costUSD, result.cleanupMode == u"haiku" ? 0.0003 : 0.0);
            QVERIFY(!result.error);
            QCOMPARE(result.cleanedText,
                     result.cleanupMode == u"haiku" ? u"LLM: "_s + input : RegexCleanupService().apply(input));
        }
        for (const FakeCleanupProvider::Call &call : m_llm->calls()) {
            QCOMPARE(call.windowPicture, std::optional(QByteArray("jpeg")));
            QVERIFY(call.context && call.context->appName == u"Mousepad"_s);
        }
    }

    void answersArriveInFinishOrderAndRatingsSurvive()
    {
        m_local->setAnswer({heard(u"hello world"_s, 3.0), 3s});
        m_cloud->setAnswer({heard(u"hello, world"_s, 0.4), 1s});
        WorkbenchRecording *recording = handOver();
        advance(1s);
        QCOMPARE(recording->sttResults().at(1).rawText, u"hello, world"_s); // the cloud answered first
        QVERIFY(!recording->sttResults().at(1).isProcessing);
        QVERIFY(recording->sttResults().at(0).isProcessing);
        QCOMPARE(recording->sttResults().at(0).modelId, kLocal); // the order stays

        // The user rates and annotates the finished result while the other still works.
        const QString recordingId = recording->idString();
        const QString cloudId = uuidString(recording->sttResults().at(1).id);
        m_state->pressRating(recordingId, cloudId, true);
        m_state->setResultNotes(recordingId, cloudId, u"punctuated"_s);
        advance(2s);
        QCOMPARE(recording->sttResults().at(0).rawText, u"hello world"_s);
        QCOMPARE(recording->sttResults().at(1).rating, std::optional(ResultRating::up));
        QCOMPARE(recording->sttResults().at(1).notes, u"punctuated"_s);
    }

    void theStoreIsWrittenOneSecondAfterTheLastChange()
    {
        QSignalSpy saves(m_state.get(), &WorkbenchState::saveFinished);
        m_llm->setDelay(2s);
        WorkbenchRecording *recording = handOver();
        waitForSaves(saves, 1); // at insertion, before any result
        QVERIFY(storedIndex().contains(recording->idString().toUtf8()));

        advance(2s); // both transcripts in: the cleanups start and the text rules finish on the pool
        QTRY_COMPARE_WITH_TIMEOUT(recording->cleanupResults().at(0).isProcessing, false, 30000);
        advance(999ms);
        QCOMPARE(saves.count(), 1);
        advance(1ms);
        waitForSaves(saves, 2);
        advance(1s); // the LLM answers at 4 s
        QVERIFY(!recording->isProcessing());
        advance(999ms);
        QCOMPARE(saves.count(), 2);
        advance(1ms);
        waitForSaves(saves, 3);
        QCOMPARE(saves.count(), 3);
        QVERIFY(storedIndex().contains("LLM: hello world"));
    }

    void aPendingSaveIsWrittenAtTheEnd()
    {
        WorkbenchRecording *recording = handOver();
        QSignalSpy saves(m_state.get(), &WorkbenchState::saveFinished);
        waitForSaves(saves, 1);
        m_state->setRecordingNotes(recording->idString(), u"written at quit"_s);
        m_state.reset(); // quitting within the second
        QVERIFY(storedIndex().contains("written at quit"));
    }

    // Quitting while a comparison runs: the recording and what has finished are kept; what had not is
    // read back at the next start as not finished, never as a finished (empty) result.
    void quittingDuringAComparison_data()
    {
        QTest::addColumn<int>("quitAtMs");
        QTest::addColumn<bool>("localFinished");
        QTest::addColumn<QList<Row>>("storedCleanups");
        QTest::newRow("a transcription under way") << 1000 << false << QList<Row>{};
        QTest::newRow("a cleanup under way") << 3000 << true << QList<Row>{{kLocal, u"regex"_s}, {kCloud, u"regex"_s}};
    }

    void quittingDuringAComparison()
    {
        QFETCH(int, quitAtMs);
        QFETCH(bool, localFinished);
        QFETCH(QList<Row>, storedCleanups);
        m_local->setAnswer({heard(u"hello world"_s, 3.0), 3s});
        m_llm->setDelay(10s);
        QSignalSpy saves(m_state.get(), &WorkbenchState::saveFinished);
        WorkbenchRecording *recording = handOver();
        waitForSaves(saves, 1);
        advance(std::chrono::milliseconds(quitAtMs));
        const auto rulesDone = [recording] {
            const QList<WorkbenchCleanupResult> results = recording->cleanupResults();
            return results.size() == 4 && std::none_of(results.cbegin(), results.cend(), [](const auto &result) {
                       return result.cleanupMode == u"regex" && result.isProcessing;
                   });
        };
        if (localFinished) // the text rules run on the pool
            QTRY_VERIFY_WITH_TIMEOUT(rulesDone(), 30000);
        QVERIFY(recording->isProcessing());
        const QUuid id = recording->id();
        m_state.reset();

        const QList<WorkbenchRecordingData> stored = WorkbenchStore(storeFolder()).loadRecordings();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, id);
        QCOMPARE(stored.first().sttResults.size(), 2);
        const STTResult local = stored.first().sttResults.at(0);
        QCOMPARE(local.rawText, localFinished ? u"hello world"_s : QString());
        QCOMPARE(local.error, localFinished ? std::nullopt : std::optional(WorkbenchStore::unfinishedError));
        QCOMPARE(stored.first().sttResults.at(1).rawText, u"hello, world"_s);
        QList<Row> cleanups;
        for (const WorkbenchCleanupResult &result : stored.first().cleanupResults) {
            cleanups.append({result.inputSTTModelId, result.cleanupMode});
            QVERIFY(!result.cleanedText.isEmpty());
        }
        QCOMPARE(cleanups, storedCleanups);
    }

    void handOffStoresTheRecordingFirstAndKeepsTheSelection()
    {
        LogCapture log;
        WorkbenchRecording *first = handOver();
        m_state->setSelectedRecordingId(first->id());
        AppContext context;
        context.appName = u"Code"_s;
        context.bundleId = u"code"_s;
        context.category = AppContext::Category::codeEditor;
        const QString copy = pipelineCopy("RIFF second");
        m_state->addRecordingFromPipeline(copy, QByteArray(48213, 'j'), context, 3.46);

        QCOMPARE(m_state->recordingCount(), 2);
        WorkbenchRecording *second = m_state->recordings().first();
        QVERIFY(second != first);
        QCOMPARE(m_state->selectedRecording(), first);
        QCOMPARE(second->appContextCategory(), std::optional(u"codeEditor"_s));
        QCOMPARE(second->appContextBundleId(), std::optional(u"code"_s));
        QCOMPARE(second->durationSeconds(), 3.46);
        QCOMPARE(second->createdAt(), m_clock->now());
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(second->audioPath(), QDir(storeFolder()).filePath(u"audio/"_s + second->idString() + u".wav"_s));
        QFile stored(second->audioPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray("RIFF second"));
        QVERIFY(log.contains(u"[WORKBENCH] Pipeline context \u2014 app: nil, screenshot: nil"_s));
        QVERIFY(log.contains(u"[WORKBENCH] Pipeline context \u2014 app: Code, screenshot: 48213 bytes"_s));
        QCOMPARE(log.count(u"[WORKBENCH] Recording from pipeline: 3.5s"_s), 2);

        // The run begins only after the hand-off has returned.
        QVERIFY(second->sttResults().isEmpty());
        advance(0ms);
        QCOMPARE(second->sttResults().size(), 2);
    }

    void aFailedCopyKeepsTheOnlyAudio()
    {
        const QString copy = pipelineCopy("RIFF the only copy");
        m_env->writeFile(u"data/Kestrin/Workbench/audio"_s, "a file where the audio folder belongs");
        LogCapture log;
        m_state->addRecordingFromPipeline(copy, std::nullopt, std::nullopt, 2.0);
        QCOMPARE(m_state->recordingCount(), 0);
        QVERIFY(log.contains(u"[STORAGE] Audio copy failed: "_s));
        const QString kept = keptPath(log);
        QVERIFY2(!kept.isEmpty(), qPrintable(log.texts().join(u'\n')));
        startAsTheNextLaunchDoes();
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("RIFF the only copy"));
    }

    void quitKeepsWhatTheWorkbenchDoesNotHoldYet_data()
    {
        QTest::addColumn<bool>("workbenchMade");
        QTest::newRow("the Workbench made") << true;
        QTest::newRow("before the start-up made it") << false;
    }

    // A dictation a quit cut short is in the index before its file goes: first, with its note, picture and
    // application, and not compared; what the store held stays.
    void quitKeepsWhatTheWorkbenchDoesNotHoldYet()
    {
        QFETCH(bool, workbenchMade);
        const QUuid earlier = handOver()->id();
        advance(5s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->recordings().first()->isProcessing(), 30000);
        const QByteArray audio = recordingBytes(2.5);
        const QString path = m_env->writeFile(u"runtime/dictation_1733846400.wav"_s, audio);
        AppContext editor;
        editor.appName = u"Mousepad"_s;
        editor.bundleId = u"org.xfce.mousepad"_s;
        const KeptRecording kept{path, AppState::kQuitWhileTranscribingNote, 2.5, QByteArray("JPEG"), editor};
        if (workbenchMade) {
            const qsizetype compared = m_local->transcribedPaths().size();
            m_state->keepRecordings({kept});
            QCOMPARE(m_state->recordingCount(), 2);
            QCOMPARE(m_state->recordings().first()->notes(), AppState::kQuitWhileTranscribingNote);
            advance(5s);
            QCOMPARE(m_local->transcribedPaths().size(), compared);
        } else {
            m_state.reset();
            WorkbenchState::keepRecordingsInStore(storeFolder(), {kept});
        }
        QVERIFY(!QFileInfo::exists(path));

        const QList<WorkbenchRecordingData> stored = WorkbenchStore(storeFolder()).loadRecordings();
        QCOMPARE(stored.size(), 2);
        const WorkbenchRecordingData &cutShort = stored.first();
        QCOMPARE(cutShort.notes, AppState::kQuitWhileTranscribingNote);
        QCOMPARE(cutShort.durationSeconds, 2.5);
        QCOMPARE(cutShort.screenshot, std::optional(QByteArray("JPEG")));
        QCOMPARE(cutShort.appContextName, std::optional(u"Mousepad"_s));
        QVERIFY(cutShort.sttResults.isEmpty());
        QFile stored0(cutShort.audioPath);
        QVERIFY(stored0.open(QIODevice::ReadOnly));
        QCOMPARE(stored0.readAll(), audio);
        QCOMPARE(stored.at(1).id, earlier);
    }

    // A clip being recorded when Quorvel quits is stopped and kept the same way.
    void aClipBeingRecordedAtTheQuitIsKept()
    {
        m_state->startRecording();
        m_microphones.first()->deliverSamples(std::vector<float>(16000, 0.1f));
        m_clock->advance(1s);
        m_state->keepRecordings({});
        QVERIFY(!m_state->isRecording());
        QCOMPARE(m_state->recordingCount(), 1);
        QVERIFY(QDir(m_appEnv.tempFolder).entryList({u"dictation_*.wav"_s}, QDir::Files).isEmpty());
        const QList<WorkbenchRecordingData> stored = WorkbenchStore(storeFolder()).loadRecordings();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().notes, WorkbenchState::kQuitWhileRecordingClipNote);
        QVERIFY(QFileInfo(stored.first().audioPath).size() > 44);
    }

    // A store that cannot take the recording at the quit leaves its file where the next start finds it.
    void aRecordingTheStoreCannotTakeAtTheQuitWaitsForTheNextStart()
    {
        const QString blocker = m_env->writeFile(u"data/Kestrin/Workbench/audio"_s, "a file where the audio folder belongs");
        const QString path = m_env->writeFile(u"runtime/dictation_1733846400.wav"_s, recordingBytes(1.5));
        LogCapture log;
        m_state->keepRecordings({KeptRecording{path, AppState::kQuitWhileTranscribingNote, 1.5, {}, {}}});
        QVERIFY(log.contains(u"[STORAGE] Not taken into the Workbench yet, "_s + path + u" stays where it is"_s));
        QVERIFY(QFileInfo::exists(path));
        m_state.reset();

        QVERIFY(QFile::remove(blocker));
        const QList<WorkbenchRecordingData> next = startAsTheNextLaunchDoes();
        QCOMPARE(next.size(), 1);
        QCOMPARE(next.first().notes, WorkbenchState::kLeftoverDictationNote);
        QVERIFY(!QFileInfo::exists(path));
    }

    // The hand-off copies go once the store holds the audio (one a crash left behind is taken in at the next
    // launch: RecordingIntake's test).
    void handOffCopiesDoNotPileUp()
    {
        handOver();
        handOver();
        const QDir runtime(m_appEnv.tempFolder);
        QVERIFY(runtime.entryList({u"workbench_*"_s}, QDir::Files).isEmpty());
    }

    void ownClipIsStoredSelectedAndCompared()
    {
        LogCapture log;
        QSignalSpy recordingFlag(m_state.get(), &WorkbenchState::isRecordingChanged);
        m_state->startRecording();
        m_state->startRecording(); // already recording: nothing
        QVERIFY(m_state->isRecording());
        QCOMPARE(m_microphones.size(), 1);
        QCOMPARE(m_microphones.first()->startCount(), 1);
        QCOMPARE(m_chimes->playedWavs().size(), 1);
        m_microphones.first()->deliverSamples(std::vector<float>(16000, 0.1f));
        m_clock->advance(2s);
        m_state->stopRecording();
        m_state->stopRecording(); // nothing records: nothing, no chime
        QCOMPARE(m_chimes->playedWavs().size(), 2);
        QCOMPARE(recordingFlag.count(), 2);

        QCOMPARE(m_state->recordingCount(), 1);
        WorkbenchRecording *clip = m_state->recordings().first();
        QCOMPARE(m_state->selectedRecording(), clip);
        QVERIFY(QFileInfo::exists(clip->audioPath()));
        QVERIFY(QDir(m_env->path(u"runtime"_s)).entryList({u"dictation_*.wav"_s}, QDir::Files).isEmpty());
        QVERIFY(!clip->appContextName() && !clip->hasScreenshot());
        QVERIFY(log.contains(u"[WORKBENCH] New recording: 2.0s"_s));
        advance(3s);
        QCOMPARE(m_local->transcribedPaths(), QStringList{clip->audioPath()});
    }

    // A clip of the Workbench's own recorder has the dictation recorder's name, which the next launch takes
    // for a crash leftover: one the store could not take is kept under a name of its own, left alone.
    void aClipTheStoreCouldNotTakeSurvivesTheNextLaunch()
    {
        m_state->startRecording();
        m_microphones.first()->deliverSamples(std::vector<float>(16000, 0.1f));
        m_clock->advance(2s);
        m_env->writeFile(u"data/Kestrin/Workbench/audio"_s, "a file where the audio folder belongs");
        LogCapture log;
        m_state->stopRecording();
        QCOMPARE(m_state->recordingCount(), 0);
        const QString kept = keptPath(log);
        QVERIFY2(!kept.isEmpty(), qPrintable(log.texts().join(u'\n')));
        QCOMPARE(QFileInfo(kept).absolutePath(), QFileInfo(m_appEnv.tempFolder).absoluteFilePath());
        startAsTheNextLaunchDoes();
        QVERIFY(QFileInfo(kept).size() > 16000);
    }

    void failedMicrophoneStartChangesNothing()
    {
        m_state->startRecording(); // creates the recorder's microphone on first use
        m_state->stopRecording();
        const int chimes = int(m_chimes->playedWavs().size());
        m_microphones.first()->failNextStart(u"no device"_s);
        LogCapture log;
        m_state->startRecording();
        QVERIFY(!m_state->isRecording());
        QCOMPARE(m_chimes->playedWavs().size(), chimes);
        QVERIFY(log.contains(u"Failed to start workbench recording"_s));
    }

    // The microphone goes away under a clip: no clip is stored, the flag drops, and a new clip can start.
    void microphoneGoneEndsTheClip()
    {
        LogCapture log;
        QSignalSpy recordingFlag(m_state.get(), &WorkbenchState::isRecordingChanged);
        m_state->startRecording();
        m_microphones.first()->deliverSamples(std::vector<float>(16000, 0.1f));
        m_microphones.first()->failWhileRunning(u"The audio input stopped"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->isRecording(), 30000);
        QCOMPARE(recordingFlag.count(), 2);
        QVERIFY(!m_microphones.first()->isRunning());
        QCOMPARE(m_state->recordingCount(), 0);
        QVERIFY(QDir(m_env->path(u"runtime"_s)).entryList({u"dictation_*.wav"_s}, QDir::Files).isEmpty());
        QVERIFY(log.contains(u"[WORKBENCH] Recording failed: The audio input stopped"_s));
        m_state->stopRecording(); // nothing records: nothing
        QCOMPARE(m_state->recordingCount(), 0);
        m_state->startRecording();
        QVERIFY(m_state->isRecording());
    }

    void loadsTheStoreWithoutRunningIt()
    {
        for (int i = 0; i < 5; ++i)
            handOver();
        advance(3s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->recordings().first()->isProcessing(), 30000);
        const QList<QUuid> order = [&] {
            QList<QUuid> ids;
            for (const WorkbenchRecording *r : m_state->recordings())
                ids.append(r->id());
            return ids;
        }();
        m_state.reset();

        LogCapture log;
        const qsizetype calls = m_local->transcribedPaths().size();
        makeState();
        QCOMPARE(m_state->recordingCount(), 5);
        QCOMPARE(m_state->recordings().first()->id(), order.first());
        QCOMPARE(m_state->recordings().last()->id(), order.last());
        QCOMPARE(m_state->recordings().first()->cleanupResults().size(), 4);
        QVERIFY(log.contains(u"[WORKBENCH] Loaded 5 previous recordings"_s));
        QVERIFY(!m_state->selectedRecording());
        advance(3s);
        QCOMPARE(m_local->transcribedPaths().size(), calls);
    }

    void anEmptyStoreLogsNothing()
    {
        LogCapture log;
        m_state.reset();
        makeState();
        QVERIFY(log.texts(u"Workbench"_s).isEmpty());
    }

    void selectionByAnUnknownIdSelectsNothing()
    {
        handOver();
        QSignalSpy selection(m_state.get(), &WorkbenchState::selectedRecordingIdChanged);
        m_state->setSelectedRecordingIdString(uuidString(QUuid::createUuid()));
        QVERIFY(!m_state->selectedRecording());
        m_state->setSelectedRecordingIdString(m_state->recordings().first()->idString());
        m_state->setSelectedRecordingIdString(m_state->recordings().first()->idString());
        QCOMPARE(selection.count(), 2);
        QCOMPARE(m_state->selectedRecording(), m_state->recordings().first());
    }

    void statisticsFollowTheResults()
    {
        handOver();
        handOver();
        advance(3s);
        QCOMPARE(m_state->modelCostStats().first(), (ModelCostRow{kCloud, u"Groq Whisper"_s, 0.00067, 2}));
        QCOMPARE(m_state->ratedCount(), 0);
        WorkbenchRecording *recording = m_state->recordings().first();
        m_state->pressRating(recording->idString(), uuidString(recording->sttResults().at(0).id), true);
        m_state->pressRating(recording->idString(), uuidString(recording->cleanupResults().at(0).id), false);
        QCOMPARE(m_state->ratedCount(), 1); // cleanup ratings do not count
        QCOMPARE(m_state->sttRatingStats().first().modelId, kLocal);
        m_state->pressRating(recording->idString(), uuidString(recording->sttResults().at(0).id), true);
        QCOMPARE(m_state->ratedCount(), 0);
    }
};

QTEST_GUILESS_MAIN(WorkbenchStateTest)
#include "WorkbenchState.moc"
