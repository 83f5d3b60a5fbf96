#include "core/LocalWhisperTranscriptionService.h"

#include "ConsoleCapture.h"
#include "FakeClock.h"
#include "FakeSpeechEngine.h"
#include "LogCapture.h"

#include <QSignalSpy>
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
};

QTEST_GUILESS_MAIN(LocalWhisperTranscriptionServiceTest)
#include "LocalWhisperTranscriptionService.moc"
