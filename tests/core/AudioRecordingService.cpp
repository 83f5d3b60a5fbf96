#include "core/AudioRecordingService.h"
#include "platform/Clock.h"

#include "ConsoleCapture.h"
#include "FakeAudioInput.h"
#include "FakeClock.h"
#include "FakeMicrophone.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct WavContents {
    QByteArray header;
    std::vector<qint16> samples;
};

WavContents readWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    WavContents contents{bytes.left(44), {}};
    for (qsizetype at = 44; at + 1 < bytes.size(); at += 2)
        contents.samples.push_back(qFromLittleEndian<qint16>(bytes.constData() + at));
    return contents;
}

quint32 le32(const QByteArray &bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 le16(const QByteArray &bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

// A sine on every channel, continuing from frame `firstFrame`.
std::vector<float> sine(double frequency, double amplitude, int rateHz, int channels, qint64 firstFrame, int frames)
{
    std::vector<float> interleaved;
    interleaved.reserve(size_t(frames * channels));
    for (int i = 0; i < frames; ++i) {
        const double t = double(firstFrame + i) / rateHz;
        for (int c = 0; c < channels; ++c)
            interleaved.push_back(float(amplitude * std::sin(2 * std::numbers::pi * frequency * t)));
    }
    return interleaved;
}

// Frames that differ from their neighbours, so that a lost or repeated stretch shows.
std::vector<float> ramp(int firstFrame, int frames)
{
    std::vector<float> samples;
    for (int i = firstFrame; i < firstFrame + frames; ++i)
        samples.push_back(float(i % 4000 - 2000) / 4096.0f);
    return samples;
}

double rms(const std::vector<qint16> &samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from)) / 32768.0;
}

} // namespace

using SourceStates = QList<std::pair<QAudio::State, QAudio::Error>>;

class AudioRecordingServiceTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeClock> m_clock;
    QList<FakeMicrophone *> m_microphones;   // owned by their recorders
    AudioStreamFormat m_format;

    std::unique_ptr<AudioRecordingService> makeRecorder(QString tempFolder = {})
    {
        AppEnvironment env;
        env.clock = &*m_clock;
        env.tempFolder = tempFolder.isNull() ? m_env->path(u"recordings"_s) : tempFolder;
        env.makeMicrophone = [this] {
            auto microphone = std::make_unique<FakeMicrophone>(m_format);
            m_microphones.append(microphone.get());
            return microphone;
        };
        return std::make_unique<AudioRecordingService>(env);
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_clock.emplace(QDateTime(QDate(2024, 12, 10), QTime(16, 0), Qt::UTC));   // 1733846400
        m_microphones.clear();
        m_format = {SampleFormat::S16, 1, 16000};
    }

    // Device formats the converter must take to 16 kHz mono: the frame counts follow
    // 16000 × frames ÷ rate cut to a whole number, the tone keeps its pitch and loudness, the chunk edges
    // leave no clicks, and the chunk callback sees exactly what goes into the file.
    void deviceFormatsBecome16kMono_data()
    {
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rateHz");
        QTest::addColumn<int>("framesPerChunk");
        QTest::addColumn<int>("expectedPerChunk");
        QTest::newRow("48 kHz stereo float") << int(SampleFormat::F32) << 2 << 48000 << 4096 << 1365;
        QTest::newRow("44.1 kHz mono 16-bit") << int(SampleFormat::S16) << 1 << 44100 << 4096 << 1486;
        QTest::newRow("16 kHz mono 16-bit passes through") << int(SampleFormat::S16) << 1 << 16000 << 4096 << 4096;
        QTest::newRow("96 kHz 4 channels 32-bit") << int(SampleFormat::S32) << 4 << 96000 << 4096 << 682;
        QTest::newRow("8 kHz mono 8-bit upsampled") << int(SampleFormat::U8) << 1 << 8000 << 4096 << 8192;
        QTest::newRow("22.05 kHz stereo, short chunks") << int(SampleFormat::S16) << 2 << 22050 << 1000 << 725;
    }

    void deviceFormatsBecome16kMono()
    {
        QFETCH(int, sampleFormat);
        QFETCH(int, channels);
        QFETCH(int, rateHz);
        QFETCH(int, framesPerChunk);
        QFETCH(int, expectedPerChunk);
        m_format = {SampleFormat(sampleFormat), channels, rateHz};
        constexpr int kChunks = 12;
        constexpr double kAmplitude = 0.5;
        constexpr double kFrequency = 440;

        const auto recorder = makeRecorder();
        QList<float> chunkSamples;
        QList<int> chunkSizes;
        recorder->setOnAudioChunk([&](const QList<float> &samples, int sampleRateHz) {
            QCOMPARE(sampleRateHz, 16000);
            chunkSamples += samples;
            chunkSizes.append(int(samples.size()));
        });
        QVERIFY(recorder->startRecording());
        for (int c = 0; c < kChunks; ++c)
            m_microphones[0]->deliverSamples(sine(kFrequency, kAmplitude, rateHz, channels, qint64(c) * framesPerChunk, framesPerChunk));
        const auto path = recorder->stopRecording();
        QVERIFY(path);

        QCOMPARE(chunkSizes, QList<int>(kChunks, expectedPerChunk));
        const WavContents wav = readWav(*path);
        QCOMPARE(wav.samples.size(), size_t(kChunks * expectedPerChunk));
        for (size_t i = 0; i < wav.samples.size(); ++i)
            QCOMPARE(chunkSamples[qsizetype(i)], float(wav.samples[i]) / 32768.0f);

        // Past the filter's start-up: pitch (two sign changes per period), loudness, smoothness.
        const size_t from = 1600;
        const size_t to = wav.samples.size();
        int signChanges = 0;
        double worstCurvature = 0;
        for (size_t i = from + 1; i + 1 < to; ++i) {
            if ((wav.samples[i] >= 0) != (wav.samples[i - 1] >= 0))
                ++signChanges;
            const double curvature = std::abs(double(wav.samples[i + 1]) - 2.0 * wav.samples[i] + wav.samples[i - 1]) / 32768.0;
            worstCurvature = std::max(worstCurvature, curvature);
        }
        const double seconds = double(to - from) / 16000.0;
        QVERIFY2(std::abs(signChanges / (2 * seconds) - kFrequency) < 3, qPrintable(QString::number(signChanges / (2 * seconds))));
        QVERIFY2(std::abs(rms(wav.samples, from, to) - kAmplitude / std::sqrt(2.0)) < 0.01,
                 qPrintable(QString::number(rms(wav.samples, from, to))));
        // A clean 440 Hz sine bends by at most A·(2π·440/16000)² ≈ 0.015 per sample; a jump at a chunk edge
        // would bend far more.
        QVERIFY2(worstCurvature < 0.02, qPrintable(QString::number(worstCurvature)));
    }

    // Downsampling must not fold what the 16 kHz file cannot hold back into the speech band.
    void tonesAboveTheNewNyquistAreFilteredOut_data()
    {
        QTest::addColumn<int>("rateHz");
        QTest::addColumn<double>("frequency");
        QTest::newRow("48 kHz, 12 kHz tone") << 48000 << 12000.0;
        QTest::newRow("44.1 kHz, 9.5 kHz tone") << 44100 << 9500.0;
    }

    void tonesAboveTheNewNyquistAreFilteredOut()
    {
        QFETCH(int, rateHz);
        QFETCH(double, frequency);
        m_format = {SampleFormat::F32, 1, rateHz};
        const auto recorder = makeRecorder();
        QVERIFY(recorder->startRecording());
        for (int c = 0; c < 8; ++c)
            m_microphones[0]->deliverSamples(sine(frequency, 0.5, rateHz, 1, qint64(c) * 4096, 4096));
        const WavContents wav = readWav(*recorder->stopRecording());
        QVERIFY(rms(wav.samples, 800, wav.samples.size()) < 0.005);   // under -37 dB of the input's 0.35
    }

    void channelsAreMixedButTheLevelReadsChannelZero()
    {
        m_format = {SampleFormat::S16, 2, 16000};
        const auto recorder = makeRecorder();
        QSignalSpy levelSpy(recorder.get(), &AudioRecordingService::audioLevelChanged);
        QVERIFY(recorder->startRecording());
        std::vector<float> frames;
        for (int i = 0; i < 4096; ++i) {
            frames.push_back(i % 2 ? 0.25f : -0.25f);   // channel 0: |0.25|
            frames.push_back(i % 2 ? 0.75f : -0.75f);   // channel 1: louder
        }
        m_microphones[0]->deliverSamples(frames);
        QCOMPARE(recorder->audioLevel(), 0.25f);
        m_microphones[0]->deliverSamples(frames);       // the same level again: no notification
        QCOMPARE(levelSpy.count(), 1);

        const WavContents wav = readWav(*recorder->stopRecording());
        QCOMPARE(recorder->audioLevel(), 0.0f);
        QCOMPARE(levelSpy.count(), 2);
        QCOMPARE(wav.samples.size(), size_t(8192));
        QCOMPARE(wav.samples[0], qint16(-16384));       // (-0.25 - 0.75) / 2
        QCOMPARE(wav.samples[1], qint16(16384));
    }

    void aChunkWithoutFramesGivesLevelZeroAndWritesNothing()
    {
        const auto recorder = makeRecorder();
        QVERIFY(recorder->startRecording());
        m_microphones[0]->deliverSamples(std::vector<float>(4096, 0.5f));
        QCOMPARE(recorder->audioLevel(), 0.5f);
        m_microphones[0]->deliverSamples({});
        QCOMPARE(recorder->audioLevel(), 0.0f);
        // A chunk whose rate is missing or absurd is dropped, not guessed at.
        for (const int rateHz : {0, 1, 100'000'000}) {
            AudioChunk broken = FakeMicrophone::makeChunk({SampleFormat::S16, 1, 16000}, std::vector<float>(100, 0.1f));
            broken.format.sampleRateHz = rateHz;
            m_microphones[0]->deliver(broken);
        }
        QCOMPARE(readWav(*recorder->stopRecording()).samples.size(), size_t(4096));
    }

    void theFileIsCompleteWhenStopReturns()
    {
        const auto recorder = makeRecorder();
        QVERIFY(recorder->startRecording());
        QCOMPARE(*recorder->outputURL(), m_env->path(u"recordings/dictation_1733846400.wav"_s));
        for (int c = 0; c < 3; ++c)
            m_microphones[0]->deliverSamples(std::vector<float>(4096, 0.1f));
        m_microphones[0]->setTailForStop(FakeMicrophone::makeChunk(m_format, std::vector<float>(1000, 0.1f)));
        const auto path = recorder->stopRecording();
        QCOMPARE(path, recorder->outputURL());

        const WavContents wav = readWav(*path);
        const quint32 dataBytes = (3 * 4096 + 1000) * 2;   // the tail the device handed over at stop counts
        QCOMPARE(QFileInfo(*path).size(), qint64(44 + dataBytes));
        QCOMPARE(wav.header.left(4), QByteArray("RIFF"));
        QCOMPARE(le32(wav.header, 4), 36 + dataBytes);
        QCOMPARE(wav.header.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(le32(wav.header, 16), 16u);
        QCOMPARE(le16(wav.header, 20), quint16(1));       // PCM
        QCOMPARE(le16(wav.header, 22), quint16(1));       // mono
        QCOMPARE(le32(wav.header, 24), 16000u);
        QCOMPARE(le32(wav.header, 28), 32000u);
        QCOMPARE(le16(wav.header, 32), quint16(2));
        QCOMPARE(le16(wav.header, 34), quint16(16));
        QCOMPARE(wav.header.mid(36, 4), QByteArray("data"));
        QCOMPARE(le32(wav.header, 40), dataBytes);

        m_microphones[0]->deliverSamples(std::vector<float>(4096, 0.1f));   // late: the tap is gone
        QCOMPARE(QFileInfo(*path).size(), qint64(44 + dataBytes));
    }

    // The GUI thread busy for half a second in the middle of a recording, and the recording stopped straight
    // after (as when the busy handler itself ends it): everything the device produced meanwhile is in the
    // file when stop returns, and the file is as long as the recording. The microphone runs at the real
    // pace on a thread of its own, as a real one must: a device holds a few hundred milliseconds, so one
    // read from a blocked GUI thread would overrun. A recorder that converted or wrote on the GUI thread
    // would still have the block's audio queued there when stop comes, or would hold the device up.
    void aBlockedGuiThreadLosesNoAudio()
    {
        SystemClock clock;   // the duration is wall-clock time here
        AppEnvironment env;
        env.clock = &clock;
        env.tempFolder = m_env->path(u"recordings"_s);
        PacedMicrophone *microphone = nullptr;
        env.makeMicrophone = [&microphone] {
            auto paced = std::make_unique<PacedMicrophone>(AudioStreamFormat{SampleFormat::F32, 2, 48000});
            microphone = paced.get();
            return paced;
        };
        AudioRecordingService recorder(env);

        const auto beforeStart = std::chrono::steady_clock::now();
        QVERIFY(recorder.startRecording());
        const auto afterStart = std::chrono::steady_clock::now();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.audioLevel() > 0.3f, 30000);   // the tone's level reaches the GUI
        std::this_thread::sleep_for(500ms);                               // the GUI thread blocked
        const auto beforeStop = std::chrono::steady_clock::now();
        const auto path = recorder.stopRecording();
        const auto afterStop = std::chrono::steady_clock::now();
        QVERIFY(path);
        // The levels sent during the block arrive now, after the stop: they must not show on a stopped recorder.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(recorder.audioLevel(), 0.0f);

        const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
        qint64 delivered = 0;
        for (const qint64 frames : microphone->chunkFrames())
            delivered += SampleRateConverter::outputFrameCount(frames, 48000);
        const auto recorded = qint64(readWav(*path).samples.size());
        const double recordedSeconds = double(recorded) / 16000.0;
        qInfo("%.3f s recorded, %.3f s delivered, %.3f s by the recorder's clock, the test saw %.3f to %.3f s",
              recordedSeconds, double(delivered) / 16000.0, recorder.recordingDuration(),
              seconds(afterStart, beforeStop), seconds(beforeStart, afterStop));
        QCOMPARE(microphone->overrunFrames(), 0);
        QCOMPARE(recorded, delivered);
        // The device ran from inside the start to inside the stop.
        QVERIFY(recordedSeconds >= seconds(afterStart, beforeStop) - 0.1);
        QVERIFY(recordedSeconds <= seconds(beforeStart, afterStop) + 0.1);
    }

    void startStopLifecycle()
    {
        const auto recorder = makeRecorder();
        QSignalSpy recordingSpy(recorder.get(), &AudioRecordingService::isRecordingChanged);
        QSignalSpy durationSpy(recorder.get(), &AudioRecordingService::recordingDurationChanged);
        QVERIFY(!recorder->stopRecording());                  // stop while idle

        QVERIFY(recorder->startRecording());
        QVERIFY(recorder->isRecording());
        const QString first = *recorder->outputURL();
        m_clock->advance(300ms);
        QVERIFY(!recorder->startRecording());                 // already recording: the first one goes on
        QCOMPARE(*recorder->outputURL(), first);
        QCOMPARE(m_microphones[0]->startCount(), 1);
        m_microphones[0]->deliverSamples(std::vector<float>(4096, 0.1f));
        m_clock->advance(300ms);

        QCOMPARE(recorder->stopRecording(), first);
        QVERIFY(!recorder->isRecording());
        QCOMPARE(recorder->recordingDuration(), 0.6);        // by the clock, not by the samples
        QCOMPARE(recordingSpy.count(), 2);
        QCOMPARE(durationSpy.count(), 1);
        QCOMPARE(readWav(first).samples.size(), size_t(4096));

        m_clock->advance(5s);
        QVERIFY(!recorder->stopRecording());                  // stopping twice
        QCOMPARE(recorder->recordingDuration(), 0.6);
        QCOMPARE(recordingSpy.count(), 2);
    }

    void sourceStatesThroughTheRealCapture_data()
    {
        QTest::addColumn<SourceStates>("states");
        QTest::addColumn<QString>("failure");   // empty: the recording goes on
        QTest::newRow("idle, then active again")
            << SourceStates{{QAudio::IdleState, QAudio::NoError}, {QAudio::ActiveState, QAudio::NoError}} << QString();
        QTest::newRow("idle on an underrun")
            << SourceStates{{QAudio::IdleState, QAudio::UnderrunError}, {QAudio::ActiveState, QAudio::NoError}} << QString();
        QTest::newRow("suspended, then resumed")
            << SourceStates{{QAudio::SuspendedState, QAudio::NoError}, {QAudio::ActiveState, QAudio::NoError}} << QString();
        QTest::newRow("stopped: the device could not be read")
            << SourceStates{{QAudio::StoppedState, QAudio::IOError}}
            << u"The audio input stopped: the device could not be read"_s;
        QTest::newRow("stopped: the sound server went away")
            << SourceStates{{QAudio::StoppedState, QAudio::FatalError}}
            << u"The audio input stopped: the sound server or the device went away"_s;
    }

    // The real capture over a source whose states the test drives as a backend reports them: a source that
    // runs dry or is suspended for a while delivers again once active, and the recording keeps every frame
    // from before and after. Only a stop with an error ends the recording, as a failure with its cause.
    void sourceStatesThroughTheRealCapture()
    {
        QFETCH(SourceStates, states);
        QFETCH(QString, failure);
        ConsoleCapture console;
        FakeAudioInput input(m_format);
        AppEnvironment env;
        env.clock = &*m_clock;
        env.tempFolder = m_env->path(u"recordings"_s);
        env.makeMicrophone = [&input] { return std::make_unique<QtMicrophoneCapture>(input.factory()); };
        AudioRecordingService recorder(env);
        QSignalSpy failed(&recorder, &AudioRecordingService::recordingFailed);

        QVERIFY(recorder.startRecording());
        const QByteArray before = FakeMicrophone::makeChunk(m_format, ramp(0, 4096)).interleavedPcm;
        QVERIFY(input.deliver(before));
        for (const auto &[state, error] : states)
            QVERIFY(input.changeState(state, error));
        // Each change has been handled on the capture's thread: a failure it caused is queued here by now.
        QCoreApplication::sendPostedEvents();

        if (!failure.isEmpty()) {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().first().toString(), failure);
            QVERIFY(!recorder.isRecording());
            QVERIFY(!QFileInfo::exists(*recorder.outputURL()));
            return;
        }
        QCOMPARE(failed.count(), 0);
        QVERIFY(recorder.isRecording());
        const QByteArray after = FakeMicrophone::makeChunk(m_format, ramp(4096, 5000)).interleavedPcm;
        QVERIFY(input.deliver(after));   // one whole chunk, and the rest handed over by the stop
        const auto path = recorder.stopRecording();
        QVERIFY(path);
        QFile file(*path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().mid(44), before + after);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(failed.count(), 0);
    }

    // A failed device start used to leave the tap installed and a header-only file behind: the next start
    // then wrote every chunk twice beside an orphaned file.
    void aFailedStartLeavesNoTapAndNoFile()
    {
        const auto recorder = makeRecorder();
        m_microphones[0]->failNextStart(u"Connection refused"_s);
        {
            ConsoleCapture console;
            QVERIFY(!recorder->startRecording());
            QCOMPARE(console.lines(), QStringList{u"Failed to start audio engine: Connection refused"_s});
        }
        QVERIFY(!recorder->isRecording());
        const QString intended = m_env->path(u"recordings/dictation_1733846400.wav"_s);
        QCOMPARE(recorder->outputURL(), intended);            // names the file it would have written
        QVERIFY(!QFileInfo::exists(intended));
        QCOMPARE(m_microphones[0]->tapCount(), 0);
        QVERIFY(!recorder->stopRecording());

        QVERIFY(recorder->startRecording());
        QCOMPARE(m_microphones[0]->tapCount(), 1);
        m_microphones[0]->deliverSamples(std::vector<float>(4096, 0.1f));
        QCOMPARE(readWav(*recorder->stopRecording()).samples.size(), size_t(4096));
        QCOMPARE(m_microphones[0]->tapCount(), 0);
    }

    void noUsableInputFailsQuietly()
    {
        m_format = {};
        const auto recorder = makeRecorder();
        ConsoleCapture console;
        QVERIFY(!recorder->startRecording());
        QVERIFY(console.lines().isEmpty());
        QVERIFY(recorder->outputURL());
        QVERIFY(!QFileInfo::exists(*recorder->outputURL()));
        QCOMPARE(m_microphones[0]->startCount(), 0);
    }

    void aFileThatCannotBeCreatedIsReported()
    {
        QFile blocker(m_env->path(u"not-a-folder"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto recorder = makeRecorder(m_env->path(u"not-a-folder"_s));
        ConsoleCapture console;
        QVERIFY(!recorder->startRecording());
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(u"Failed to create audio file: "_s) && lines[0].size() > 29, qPrintable(lines[0]));
        QCOMPARE(m_microphones[0]->startCount(), 0);
        QCOMPARE(m_microphones[0]->tapCount(), 0);
    }

    // The dictation recorder and the Workbench's recorder may start within one second: each must get a
    // file of its own, and an earlier file is never overwritten.
    void recordingsStartedInTheSameSecondGetFilesOfTheirOwn()
    {
        const QString taken = m_env->path(u"recordings/dictation_1733846400.wav"_s);
        QVERIFY(QDir().mkpath(m_env->path(u"recordings"_s)));
        QFile earlier(taken);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("someone else's recording");
        earlier.close();

        const auto dictation = makeRecorder();
        const auto workbench = makeRecorder();
        QVERIFY(dictation->startRecording());
        QVERIFY(workbench->startRecording());
        QCOMPARE(*dictation->outputURL(), m_env->path(u"recordings/dictation_1733846400_2.wav"_s));
        QCOMPARE(*workbench->outputURL(), m_env->path(u"recordings/dictation_1733846400_3.wav"_s));
        m_microphones[0]->deliverSamples(std::vector<float>(4096, 0.1f));
        m_microphones[1]->deliverSamples(std::vector<float>(2048, 0.2f));
        QCOMPARE(readWav(*dictation->stopRecording()).samples, std::vector<qint16>(4096, 3277));
        QCOMPARE(readWav(*workbench->stopRecording()).samples, std::vector<qint16>(2048, 6554));
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("someone else's recording"));
    }

    // What a crash left: the recordings are found for the Workbench to take in (nothing else by name), the
    // upload's FLAC copies go, and the log names each.
    void recordingsLeftByACrashAreFoundAtStartUp()
    {
        const QString folder = m_env->path(u"recordings"_s);
        QDir().mkpath(folder);
        const QStringList recordings{u"dictation_1733846400.wav"_s, u"dictation_1733846400_2.wav"_s};
        const QStringList others{u"meeting.wav"_s, u"workbench_6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B.wav"_s};
        for (const QString &name : recordings + others + QStringList{u"dictation_1733846400-aBcDeF.flac"_s})
            m_env->writeFile(u"recordings/"_s + name, "RIFF");
        LogCapture log;
        QCOMPARE(AudioRecordingService::findLeftoverRecordings(folder),
                 (QStringList{QDir(folder).filePath(recordings[0]), QDir(folder).filePath(recordings[1])}));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList(recordings + others));
        QVERIFY(log.contains(u"[STARTUP] Removed "_s + QDir(folder).filePath(u"dictation_1733846400-aBcDeF.flac"_s)
                             + u", an upload's copy of a recording, left by an earlier run"_s));
    }

    void withoutAFolderGivenTheFileGoesToThePrivateTemporaryFolder()
    {
        const auto recorder = makeRecorder(u""_s);
        QVERIFY(recorder->startRecording());
        QCOMPARE(*recorder->outputURL(), m_env->path(u"runtime/quorvel/dictation_1733846400.wav"_s));
        QVERIFY(recorder->stopRecording());
        const QFileInfo file(m_env->path(u"runtime/quorvel/dictation_1733846400.wav"_s));
        QVERIFY(file.exists());
        // Recorded speech, for the user alone whatever the umask, in a folder only they can enter.
        QCOMPARE(file.permissions() & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFileInfo(file.absolutePath()).permissions() & QFileDevice::Permissions(0x7077),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(AudioRecordingServiceTest)
#include "AudioRecordingService.moc"
