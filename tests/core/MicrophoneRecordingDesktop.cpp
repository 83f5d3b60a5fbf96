// Records real speech through the desktop's sound server: the test plays it into the null sink whose
// monitor is the default microphone, so the whole road (Qt Multimedia, PulseAudio, conversion, WAV) runs.
#include "core/AudioRecordingService.h"
#include "core/Chime.h"

#include "platform/Clock.h"
#include "platform/audio/QtAudioPlayer.h"
#include "platform/audio/QtMicrophoneCapture.h"
#include "platform/audio/WavFormat.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 15000;   // bound for every wait on the sound server

struct Span {
    double start = 0;
    double end = 0;
    [[nodiscard]] double length() const { return end - start; }
};

std::vector<float> monoSamples(const PcmWav &wav)
{
    AudioChunk chunk{wav.samples, wav.format, {}};
    std::vector<float> mono;
    for (qsizetype frame = 0; frame < chunk.frameCount(); ++frame)
        mono.push_back(chunk.sampleAt(frame, 0));
    return mono;
}

// From the first to the last 10 ms window whose loudness (RMS) is above 2 % of the loudest window's.
std::optional<Span> energySpan(const std::vector<float> &samples, int rateHz)
{
    const size_t window = size_t(rateHz / 100);
    std::vector<double> loudness;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i)
            sum += double(samples[i]) * samples[i];
        loudness.push_back(std::sqrt(sum / double(window)));
    }
    if (loudness.empty())
        return std::nullopt;
    const double threshold = std::max(0.02 * *std::max_element(loudness.begin(), loudness.end()), 1e-3);
    std::optional<size_t> first;
    size_t last = 0;
    for (size_t w = 0; w < loudness.size(); ++w) {
        if (loudness[w] > threshold) {
            if (!first)
                first = w;
            last = w;
        }
    }
    if (!first)
        return std::nullopt;
    return Span{double(*first) / 100.0, double(last + 1) / 100.0};
}

std::optional<PcmWav> readWavFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parsePcmWav(file.readAll());
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class MicrophoneRecordingDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    SystemClock m_clock;
    QProcess m_keepAlive;

    std::unique_ptr<AudioRecordingService> makeRecorder()
    {
        AppEnvironment env;
        env.clock = &m_clock;
        env.tempFolder = m_env->path(u"runtime/quorvel"_s);
        env.makeMicrophone = [] { return std::make_unique<QtMicrophoneCapture>(); };
        return std::make_unique<AudioRecordingService>(env);
    }

    // Starts recording and waits until the sound server delivers, so nothing played later is missed.
    bool startAndWaitForAudio(AudioRecordingService &recorder, int &chunks)
    {
        recorder.setOnAudioChunk([&chunks](const QList<float> &, int) { ++chunks; });
        return recorder.startRecording() && QTest::qWaitFor([&] { return chunks > 0; }, kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!run(u"pactl"_s, {u"info"_s}))
            QFAIL("needs a PulseAudio server with the null sink \"spk\": run it under scripts/with-desktop");
        // An idle null sink renders in blocks of 2 s, and a new recording stream hears nothing until the
        // block under way ends. A real microphone starts at once; so does the test's, once a reader that
        // asks for low latency keeps the sink rendering in small blocks.
        m_keepAlive.setStandardOutputFile(QProcess::nullDevice());
        m_keepAlive.start(u"parec"_s, {u"-d"_s, u"virtmic"_s, u"--latency-msec=20"_s});
        QVERIFY(m_keepAlive.waitForStarted(kWaitMs));
        QtMicrophoneCapture warmUp;
        int chunks = 0;
        // Delivered in the capture's own context: chunks still queued when it goes are dropped with it, and
        // never reach the counter on this function's finished stack.
        connect(&warmUp, &MicrophoneCapture::chunkCaptured, &warmUp, [&chunks] { ++chunks; });
        QVERIFY(!warmUp.start());
        QVERIFY(QTest::qWaitFor([&] { return chunks > 0; }, kWaitMs));
        warmUp.stop();
    }

    void cleanupTestCase()
    {
        m_keepAlive.kill();
        m_keepAlive.waitForFinished(kWaitMs);
    }

    void init() { m_env.emplace(); }

    void spokenWordsAreRecordedAs16kMonoWav()
    {
        // The spoken file, cut to its speech, so that its length is the length of what is said.
        const QString generated = m_env->path(u"generated.wav"_s);
        QVERIFY(run(u"espeak-ng"_s, {u"-w"_s, generated, u"Quorvel records this sentence from the virtual microphone."_s}));
        const auto spoken = readWavFile(generated);
        QVERIFY(spoken);
        const auto spokenSpan = energySpan(monoSamples(*spoken), spoken->format.sampleRateHz);
        QVERIFY(spokenSpan);
        const qsizetype frameBytes = spoken->format.bytesPerFrame();
        const qsizetype firstFrame = qsizetype(spokenSpan->start * spoken->format.sampleRateHz);
        const qsizetype lastFrame = qsizetype(spokenSpan->end * spoken->format.sampleRateHz);
        const QByteArray speech = spoken->samples.mid(firstFrame * frameBytes, (lastFrame - firstFrame) * frameBytes);
        const double spokenSeconds = double(lastFrame - firstFrame) / spoken->format.sampleRateHz;
        const QString speechPath = m_env->path(u"speech.wav"_s);
        QFile speechFile(speechPath);
        QVERIFY(speechFile.open(QIODevice::WriteOnly));
        speechFile.write(pcmWavHeader(spoken->format.sampleRateHz, spoken->format.channelCount, 16, quint32(speech.size())) + speech);
        speechFile.close();

        const auto recorder = makeRecorder();
        int chunks = 0;
        QVERIFY(startAndWaitForAudio(*recorder, chunks));
        const float levelBefore = recorder->audioLevel();
        float loudestLevel = 0;
        connect(recorder.get(), &AudioRecordingService::audioLevelChanged, this,
                [&] { loudestLevel = std::max(loudestLevel, recorder->audioLevel()); });

        QProcess player;
        player.start(u"paplay"_s, {u"-d"_s, u"spk"_s, speechPath});
        QVERIFY(QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, kWaitMs));
        QCOMPARE(player.exitCode(), 0);
        // The last words are still on their way through the server: wait until the microphone hears the
        // null sink's silence again.
        QVERIFY(QTest::qWaitFor([&] { return recorder->audioLevel() == 0.0f; }, kWaitMs));
        const auto path = recorder->stopRecording();
        QVERIFY(path);

        QFile file(*path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.size() > 44);
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
        const auto recorded = parsePcmWav(bytes);
        QVERIFY(recorded);
        QCOMPARE(recorded->format, (AudioStreamFormat{SampleFormat::S16, 1, 16000}));

        const double recordedSeconds = double(recorded->samples.size() / 2) / 16000.0;
        const auto recordedSpan = energySpan(monoSamples(*recorded), 16000);
        QVERIFY(recordedSpan);
        qInfo("recording %.3f s by the clock, %.3f s of samples; speech %.3f s spoken, %.3f s recorded (%.2f to %.2f); "
              "level %.4f before, %.4f at most while speaking",
              recorder->recordingDuration(), recordedSeconds, spokenSeconds, recordedSpan->length(),
              recordedSpan->start, recordedSpan->end, double(levelBefore), double(loudestLevel));
        QVERIFY(std::abs(recordedSeconds - recorder->recordingDuration()) <= 0.100);
        QVERIFY(std::abs(recordedSpan->length() - spokenSeconds) <= 0.150);
        QVERIFY(levelBefore < 0.001f);
        QVERIFY(loudestLevel > 0.01f);
    }

    // The stop may come while the microphone's thread is still inside a chunk: it waits for that chunk,
    // and the file it returns is complete.
    void stoppingWhileAChunkIsWrittenIsSafe()
    {
        const auto recorder = makeRecorder();
        std::atomic<int> chunks = 0;
        std::atomic<bool> stopping = false;
        recorder->setOnAudioChunk([&](const QList<float> &, int) {
            if (++chunks == 3) {
                while (!stopping)   // held inside the third chunk until the GUI thread goes to stop
                    std::this_thread::yield();
            }
        });
        QVERIFY(recorder->startRecording());
        QVERIFY(QTest::qWaitFor([&] { return chunks >= 3; }, kWaitMs));
        stopping = true;
        const auto path = recorder->stopRecording();
        QVERIFY(path);
        QVERIFY(!recorder->isRecording());
        QFile file(*path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
        QVERIFY(bytes.size() - 44 >= 3 * 1365 * 2);
    }

    // The chime through the real player is heard on the microphone: two tones and the gap, 0.16 s. The
    // microphone hears the default output as a laptop's hears its speakers: through a loopback.
    void theChimePlaysThroughTheDefaultOutput()
    {
        QProcess loopback;
        loopback.start(u"pactl"_s, {u"load-module"_s, u"module-loopback"_s, u"source=@DEFAULT_MONITOR@"_s,
                                    u"sink=spk"_s, u"latency_msec=100"_s, u"adjust_time=0"_s});
        QVERIFY(loopback.waitForFinished(kWaitMs) && loopback.exitCode() == 0);
        const QString module = QString::fromUtf8(loopback.readAllStandardOutput()).trimmed();
        const auto unload = qScopeGuard([&module] { run(u"pactl"_s, {u"unload-module"_s, module}); });
        QtAudioPlayer audioPlayer;
        QVERIFY(!audioPlayer.playWav("RIFF....WAVEnot a wav"));
        installChimePlayer(&audioPlayer);

        const auto recorder = makeRecorder();
        int chunks = 0;
        QVERIFY(startAndWaitForAudio(*recorder, chunks));
        bool heard = false;
        connect(recorder.get(), &AudioRecordingService::audioLevelChanged, this,
                [&] { heard = heard || recorder->audioLevel() > 0.01f; });
        playChime(330, 440, 0.5f);
        // Until the chime has come through the loopback and the microphone hears silence again.
        QVERIFY(QTest::qWaitFor([&] { return heard; }, kWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return recorder->audioLevel() == 0.0f; }, kWaitMs));
        const auto recorded = readWavFile(*recorder->stopRecording());
        installChimePlayer(nullptr);
        QVERIFY(recorded);
        const auto span = energySpan(monoSamples(*recorded), 16000);
        QVERIFY(span);
        qInfo("chime heard for %.2f s", span->length());
        QVERIFY(std::abs(span->length() - 0.16) <= 0.03);
    }
};

QTEST_MAIN(MicrophoneRecordingDesktopTest)
#include "MicrophoneRecordingDesktop.moc"
