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

        m_engine.failCreation({}); // a later load tries again
        QCoro::waitFor(service.loadModel());
        QVERIFY(service.isReady());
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
