#include "core/LocalWhisperTranscriptionService.h"

#include "ConsoleCapture.h"
#include "FakeClock.h"
#include "FakeSpeechEngine.h"
#include "LogCapture.h"

#include <QSignalSpy>

#include <algorithm>
#include <QTest>

using namespace Qt::StringLiterals;

class LocalWhisperTranscriptionServiceTest : public QObject
{
    Q_OBJECT

private:
    FakeClock m_clock;
    FakeSpeechEngine m_engine;
    AppEnvironment m_env;

private Q_SLOTS:
    void init()
    {
        m_engine = FakeSpeechEngine();
        m_env = AppEnvironment();
        m_env.clock = &m_clock;
        m_env.speechEngine = &m_engine;
    }

    void loadsTheNamedModelOnce()
    {
        LocalWhisperTranscriptionService service(m_env);
        QCOMPARE(service.modelId(), u"whisper-local"_s);
        QCOMPARE(service.estimatedCostPerDictation(), 0.0);
        QSignalSpy downloading(&service, &LocalWhisperTranscriptionService::isDownloadingChanged);
        LogCapture log;
        QCoro::waitFor(service.loadModel());
        QVERIFY(service.isReady());
        QVERIFY(!service.isDownloading());
        QCOMPARE(downloading.count(), 2); // true, then false
        QCOMPARE(m_engine.creations(), 1);
        const SpeechEngineConfiguration configuration = m_engine.configurations().constFirst();
        QCOMPARE(configuration.modelVariant, u"large-v3_turbo_954MB"_s);
        QVERIFY(configuration.prewarm && configuration.download && configuration.verbose);
        QVERIFY(log.contains(u"LocalWhisper: starting model load (large-v3_turbo_954MB)..."_s));
        QVERIFY(log.contains(u"LocalWhisper loaded successfully: large-v3_turbo_954MB"_s));

        log.clear();
        QCoro::waitFor(service.loadModel()); // at once: nothing printed, logged or created
        QCOMPARE(m_engine.creations(), 1);
        QVERIFY(log.lines().isEmpty());
    }

    void concurrentLoadsShareOneEngine()
    {
        LocalWhisperTranscriptionService service(m_env);
        auto first = service.loadModel();
        auto second = service.loadModel();
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        QVERIFY(service.isReady());
        QCOMPARE(m_engine.creations(), 1);
    }

    void failedLoadLeavesTheServiceNotLoaded()
    {
        m_engine.failCreation(u"no network"_s);
        LocalWhisperTranscriptionService service(m_env);
        LogCapture log;
        ConsoleCapture console;
        QCoro::waitFor(service.loadModel());
        QVERIFY(!service.isReady());
        QVERIFY(!service.isDownloading());
        QVERIFY(console.lines().contains(u"[LocalWhisper] LOAD FAILED: no network"_s));
        QVERIFY(log.contains(u"LocalWhisper load failed: no network"_s));

        const auto result = QCoro::waitFor(service.transcribe(u"/tmp/none.wav"_s));
        QVERIFY(!result);
        QVERIFY(log.contains(u"LocalWhisper not loaded — cannot transcribe"_s));

        QCOMPARE(service.loadError(), u"no network"_s);

        m_engine.failCreation({}); // a later load tries again
        QCoro::waitFor(service.loadModel());
        QVERIFY(service.isReady());
        QVERIFY(service.loadError().isEmpty());
    }

    // What a view shows of a download: the bytes so far at the engine's pace, but a notification only when
    // a tenth of a percent has passed; a failure with the file's whereabouts.
    void downloadProgressAndWhereaboutsAreObservable()
    {
        const SpeechModelLocation location{u"ggml-x.bin"_s, QUrl(u"http://127.0.0.1:1/ggml-x.bin"_s), u"/cache/ggml-x.bin"_s};
        m_engine.setModelLocation(location);
        m_engine.setDownloadProgress({{400'000, 1'000'000}, {400'050, 1'000'000}, {700'000, 1'000'000}, {1'000'000, 1'000'000}});
        m_engine.failCreation(u"Model download failed: Connection refused"_s);
        LocalWhisperTranscriptionService service(m_env);
        QList<std::pair<qint64, qint64>> seen;
        connect(&service, &LocalWhisperTranscriptionService::downloadProgressChanged, this,
                [&] { seen.append({service.downloadedBytes(), service.downloadTotalBytes()}); });
        QCoro::waitFor(service.loadModel());
        QCOMPARE(seen, (QList<std::pair<qint64, qint64>>{{0, 0}, {400'000, 1'000'000}, {700'000, 1'000'000}, {1'000'000, 1'000'000}}));
        QCOMPARE(service.loadError(), u"Model download failed: Connection refused"_s);
        QVERIFY(service.modelLocation());
        QCOMPARE(service.modelLocation()->localPath, location.localPath);
    }

    void transcriptionJoinsAndTrims_data()
    {
        QTest::addColumn<std::optional<QStringList>>("texts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("joined with one space, ends trimmed")
            << std::optional<QStringList>(QStringList{u" Hello"_s, u"world. "_s}) << u"Hello world."_s;
        QTest::newRow("blanks inside a text stay")
            << std::optional<QStringList>(QStringList{u"a  b"_s, u"\nc\n"_s}) << u"a  b \nc"_s;
        QTest::newRow("no results") << std::optional<QStringList>(QStringList{}) << QString();
        QTest::newRow("blank results") << std::optional<QStringList>(QStringList{u" "_s, u"\n"_s}) << QString();
    }

    void transcriptionJoinsAndTrims()
    {
        QFETCH(std::optional<QStringList>, texts);
        QFETCH(QString, expected);
        LocalWhisperTranscriptionService service(m_env);
        QCoro::waitFor(service.loadModel());
        m_engine.setTranscription({texts, {}});
        LogCapture log;
        const auto result = QCoro::waitFor(service.transcribe(u"/tmp/rec.wav"_s));
        QVERIFY(result);
        QCOMPARE(result->text, expected);
        QVERIFY(!result->error);
        QCOMPARE(m_engine.transcribedPaths().constLast(), u"/tmp/rec.wav"_s);
        QVERIFY(log.contains(u"[TIMING] LocalWhisper STT: 0.00s — %1 chars"_s.arg(expected.size())));
        const SpeechDecodingOptions options = m_engine.decodingOptions().constLast();
        QCOMPARE(options.language, u"en"_s);
        QCOMPARE(options.temperatureFallbackCount, 5);
        QCOMPARE(options.sampleLength, 224);
        QCOMPARE(*options.noSpeechThreshold, 0.6f);
    }

    void engineFailureGivesNoResult()
    {
        LocalWhisperTranscriptionService service(m_env);
        QCoro::waitFor(service.loadModel());
        m_engine.setTranscription({std::nullopt, u"unreadable WAV"_s});
        LogCapture log;
        QVERIFY(!QCoro::waitFor(service.transcribe(u"/tmp/broken.wav"_s)));
        QVERIFY(log.contains(u"LocalWhisper transcription failed: unreadable WAV"_s));
    }

    // The dictation comes first: a transcription that can wait does not start while a dictation's runs, and
    // one under way when a dictation starts gives the engine up at once and starts over afterwards.
    void dictationsGoFirst_data()
    {
        QTest::addColumn<int>("waitingStartsAtMs");
        QTest::addColumn<int>("dictationStartsAtMs");
        QTest::addColumn<int>("waitingAttempts");
        QTest::addColumn<int>("waitingDoneAtMs");
        QTest::newRow("waits while a dictation runs") << 500 << 0 << 1 << 4000;
        QTest::newRow("interrupted by a dictation") << 0 << 1000 << 2 << 5000;
    }

    void dictationsGoFirst()
    {
        QFETCH(int, waitingStartsAtMs);
        QFETCH(int, dictationStartsAtMs);
        QFETCH(int, waitingAttempts);
        QFETCH(int, waitingDoneAtMs);
        using namespace std::chrono;
        m_engine.setTranscription({QStringList{u"text"_s}, {}});
        m_engine.setRunTime(&m_clock, 2s);
        LocalWhisperTranscriptionService service(m_env);
        QCoro::waitFor(service.loadModel());
        TranscriptionProvider &waiting = service.waitingProvider();
        QVERIFY(waiting.isReady());
        QCOMPARE(waiting.modelId(), service.modelId());

        const nanoseconds origin = m_clock.monotonicNow();
        std::optional<milliseconds> dictationDone, waitingDone;
        std::optional<TranscriptionResult> waitingResult;
        const auto at = [&](int ms) { m_clock.advance(origin + milliseconds(ms) - m_clock.monotonicNow()); };
        const auto elapsed = [&] { return duration_cast<milliseconds>(m_clock.monotonicNow() - origin); };
        const auto startDictation = [&] {
            QCoro::connect(service.transcribe(u"/dictation.wav"_s), &service,
                           [&](std::optional<TranscriptionResult>) { dictationDone = elapsed(); });
        };
        const auto startWaiting = [&] {
            QCoro::connect(waiting.transcribe(u"/workbench.wav"_s), &service,
                           [&](std::optional<TranscriptionResult> result) {
                               waitingDone = elapsed();
                               waitingResult = result;
                           });
        };
        if (dictationStartsAtMs < waitingStartsAtMs) {
            startDictation();
            at(waitingStartsAtMs);
            startWaiting();
        } else {
            startWaiting();
            at(dictationStartsAtMs);
            startDictation();
        }
        for (int ms = 0; ms <= 6000 && !(dictationDone && waitingDone); ms += 100)
            at(std::max(ms, int(elapsed().count())));

        QCOMPARE(dictationDone, std::optional(milliseconds(dictationStartsAtMs + 2000))); // not slowed at all
        QCOMPARE(waitingDone, std::optional(milliseconds(waitingDoneAtMs)));
        QVERIFY(waitingResult);
        QCOMPARE(waitingResult->text, u"text"_s);
        QCOMPARE(waitingResult->latencySeconds, 2.0); // the attempt that finished

        const QList<FakeSpeechEngine::Run> runs = m_engine.runs();
        QCOMPARE(runs.size(), 1 + waitingAttempts);
        for (const FakeSpeechEngine::Run &run : runs)
            QCOMPARE(run.runningAtStart, 1); // never two at once
        const auto dictationRun = std::find_if(runs.cbegin(), runs.cend(),
                                               [](const auto &run) { return run.wavPath == u"/dictation.wav"; });
        QVERIFY(!dictationRun->stopped);
        QCOMPARE(std::count_if(runs.cbegin(), runs.cend(), [](const auto &run) { return run.stopped; }),
                 waitingAttempts - 1);
    }

    // Quitting: the service goes while a transcription runs. The run is stopped through the engine's stop
    // token, its caller gets no text (not even once the run's time has passed), and a waiting one does not
    // start over.
    void runsStopWhenTheServiceGoes_data()
    {
        QTest::addColumn<bool>("dictation");
        QTest::newRow("a dictation") << true;
        QTest::newRow("a Workbench transcription") << false;
    }

    void runsStopWhenTheServiceGoes()
    {
        QFETCH(bool, dictation);
        using namespace std::chrono;
        m_engine.setTranscription({QStringList{u"text"_s}, {}});
        m_engine.setRunTime(&m_clock, 10s);
        auto service = std::make_unique<LocalWhisperTranscriptionService>(m_env);
        QCoro::waitFor(service->loadModel());
        std::optional<std::optional<TranscriptionResult>> answer;
        auto running = dictation ? service->transcribe(u"/dictation.wav"_s)
                                 : service->waitingProvider().transcribe(u"/workbench.wav"_s);
        QCoro::connect(std::move(running), this, [&](std::optional<TranscriptionResult> result) { answer = result; });
        QCOMPARE(m_engine.runs().size(), 1);

        service.reset();
        m_clock.advance(10s);
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
        QVERIFY(!answer->has_value());
        const QList<FakeSpeechEngine::Run> runs = m_engine.runs();
        QCOMPARE(runs.size(), 1);
        QVERIFY(runs.constFirst().finished);
        QVERIFY(runs.constFirst().stopped);
    }
};

QTEST_GUILESS_MAIN(LocalWhisperTranscriptionServiceTest)
#include "LocalWhisperTranscriptionService.moc"
