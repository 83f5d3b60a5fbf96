// The meeting recorder on the desktop's own sound server: speech played to the microphone's sink and a
// 440 Hz tone played to the default output are both in "recording.m4a", which FFmpeg decodes to the length
// of the longer track. Needs scripts/with-desktop (the null sinks "spk", the microphone's, and "out", the
// default output).
#include "meetings/MeetingRecordingService.h"

#include "platform/audio/QtMicrophoneCapture.h"
#include "platform/audio/WavFormat.h"
#include "platform/audio/FfmpegAudioMerger.h"
#include "platform/audio/PulseSystemAudioCapture.h"

#include "ConsoleCapture.h"
#include "DecodedAudio.h"
#include "FakeMeetingAudio.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kRate = 16000;
constexpr double kMeetingSeconds = 5.0;

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Decodes any audio file FFmpeg reads into mono floats; the sample rate goes to `rate`.
std::optional<std::vector<float>> decode(const QString &path, int &rate)
{
    std::optional<DecodedAudio> audio = decodeAudio(path);
    if (!audio)
        return std::nullopt;
    rate = audio->rate;
    return std::move(audio->samples);
}

// Mean power at `frequency` over 1024-sample Hann-windowed frames (Goertzel).
double powerAt(const std::vector<float> &samples, int rate, double frequency)
{
    constexpr std::size_t kFrame = 1024;
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double total = 0.0;
    std::size_t frames = 0;
    for (std::size_t start = 0; start + kFrame <= samples.size(); start += kFrame, ++frames) {
        double previous = 0.0, beforePrevious = 0.0;
        for (std::size_t i = 0; i < kFrame; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / (kFrame - 1));
            const double current = samples[start + i] * window + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }
        total += previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    }
    return frames ? total / double(frames) : 0.0;
}

// Mean power over the speech band (250 Hz to 3 kHz), away from the tone.
double speechPower(const std::vector<float> &samples, int rate)
{
    double total = 0.0;
    int count = 0;
    for (double frequency = 250.0; frequency <= 3000.0; frequency += 50.0) {
        if (std::abs(frequency - 440.0) < 150.0)
            continue;
        total += powerAt(samples, rate, frequency);
        ++count;
    }
    return total / count;
}

} // namespace

class MeetingRecorderDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_environment;
    QProcess m_keepAlive;
    QProcess m_outputKeepAlive;
    FfmpegAudioMerger m_ffmpeg;
    FakeAudioMerger m_failingMerger;

    std::unique_ptr<MeetingRecordingService> makeRecorder(AudioMerger *merger)
    {
        AppEnvironment env;
        env.makeMicrophone = [] { return std::make_unique<QtMicrophoneCapture>(); };
        env.makeSystemAudioCapture = [] { return std::make_unique<PulseSystemAudioCapture>(); };
        env.audioMerger = merger;
        return std::make_unique<MeetingRecordingService>(env);
    }

    // A tone as a 16 kHz mono WAV of `seconds`.
    QString writeTone(double seconds)
    {
        QByteArray samples;
        for (int i = 0; i < int(seconds * kRate); ++i) {
            const auto value = qint16(std::lround(0.3 * 32767 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate)));
            samples.append(reinterpret_cast<const char *>(&value), 2);
        }
        return m_environment->writeFile(u"tone.wav"_s, pcmWavHeader(kRate, 1, 16, quint32(samples.size())) + samples);
    }

    static qint64 size(const QString &path) { return QFileInfo(path).size(); }
    static QString folderOf(const MeetingRecordingService &recorder)
    {
        return QDir(MeetingRecordingService::meetingsDirectory()).filePath(recorder.meetingID());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!run(u"pactl"_s, {u"list"_s, u"short"_s, u"sinks"_s}))
            QFAIL("needs a PulseAudio server with the null sinks \"spk\" and \"out\": run it under scripts/with-desktop");
        m_keepAlive.setStandardOutputFile(QProcess::nullDevice());
        m_keepAlive.start(u"parec"_s, {u"-d"_s, u"virtmic"_s, u"--latency-msec=20"_s});
        QVERIFY(m_keepAlive.waitForStarted(kWaitMs));
        // The same for the default output, whose monitor the system track records.
        m_outputKeepAlive.setStandardOutputFile(QProcess::nullDevice());
        m_outputKeepAlive.start(u"parec"_s, {u"-d"_s, u"out.monitor"_s, u"--latency-msec=20"_s});
        QVERIFY(m_outputKeepAlive.waitForStarted(kWaitMs));
        m_failingMerger.failWith(u"Forced failure"_s);
    }

    void cleanupTestCase()
    {
        for (QProcess *reader : {&m_keepAlive, &m_outputKeepAlive}) {
            reader->kill();
            reader->waitForFinished(kWaitMs);
        }
    }

    void init() { m_environment.emplace(); }
    void cleanup() { m_environment.reset(); }

    void speechAndSystemToneAreMixedIntoOneAacFile()
    {
        ConsoleCapture console;
        const QString tone = writeTone(kMeetingSeconds + 2.0);
        const auto recorder = makeRecorder(&m_ffmpeg);
        QCOMPARE(QCoro::waitFor(recorder->start(u"2B7E1516-28AE-4D2A-8F3C-0A1B2C3D4E5F"_s)), std::nullopt);
        const QString folder = folderOf(*recorder);

        QProcess speech, system;
        speech.start(u"paplay"_s, {u"-d"_s, u"spk"_s, qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/speech-en-11s.wav"_s});
        system.start(u"paplay"_s, {u"-d"_s, u"out"_s, tone});
        QVERIFY(speech.waitForStarted(kWaitMs) && system.waitForStarted(kWaitMs));
        // Five seconds of meeting on both tracks.
        const qint64 wanted = kPcmWavHeaderBytes + qint64(kMeetingSeconds * kRate * 2);
        QTRY_VERIFY_WITH_TIMEOUT(size(folder + u"/mic.wav"_s) >= wanted && size(folder + u"/system.wav"_s) >= wanted,
                                 kWaitMs);
        const std::optional<MeetingRecordingService::RecordingResult> result = QCoro::waitFor(recorder->stop());
        speech.kill();
        system.kill();
        speech.waitForFinished(kWaitMs);
        system.waitForFinished(kWaitMs);
        QVERIFY(result);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{u"metadata.json"_s, u"recording.m4a"_s}));

        // The merge took the longer track's length.
        const QRegularExpressionMatch sizes = QRegularExpression(u"Merging: mic=(\\d+) bytes, system=(\\d+) bytes"_s)
                                                  .match(console.lines().join(u'\n'));
        QVERIFY(sizes.hasMatch());
        const double longerSeconds =
            double(std::max(sizes.captured(1).toLongLong(), sizes.captured(2).toLongLong()) - kPcmWavHeaderBytes) / (2.0 * kRate);

        QFile file(result->audioURL);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(8).mid(4), QByteArray("ftyp")); // an MP4 container
        file.close();
        int rate = 0;
        const std::optional<std::vector<float>> mixed = decode(result->audioURL, rate);
        QVERIFY(mixed);
        QCOMPARE(rate, kRate);
        const double decodedSeconds = double(mixed->size()) / rate;
        QVERIFY2(std::abs(decodedSeconds - longerSeconds) <= 0.1,
                 qPrintable(u"decoded %1 s, longer track %2 s"_s.arg(decodedSeconds).arg(longerSeconds)));

        // Both signals are in it: the tone as a peak at 440 Hz, the speech across its band, each at a
        // level near what was played.
        int speechRate = 0;
        std::optional<std::vector<float>> played = decode(qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/speech-en-11s.wav"_s, speechRate);
        QVERIFY(played && speechRate > 0);
        played->resize(std::min(played->size(), std::size_t(kMeetingSeconds * speechRate)));
        std::vector<float> toneAlone;
        for (int i = 0; i < int(kMeetingSeconds * kRate); ++i)
            toneAlone.push_back(float(0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate)));
        const double tonePower = powerAt(*mixed, rate, 440.0);
        const double mixedSpeech = speechPower(*mixed, rate);
        QVERIFY2(tonePower > 0.25 * powerAt(toneAlone, kRate, 440.0), qPrintable(QString::number(tonePower)));
        QVERIFY2(tonePower > 100 * mixedSpeech, qPrintable(u"tone %1, speech %2"_s.arg(tonePower).arg(mixedSpeech)));
        QVERIFY2(mixedSpeech > 0.1 * speechPower(*played, speechRate),
                 qPrintable(u"speech %1 in the mix, %2 played"_s.arg(mixedSpeech).arg(speechPower(*played, speechRate))));

        QFile metadataFile(folder + u"/metadata.json"_s);
        QVERIFY(metadataFile.open(QIODevice::ReadOnly));
        const QJsonObject metadata = QJsonDocument::fromJson(metadataFile.readAll()).object();
        QCOMPARE(metadata.keys(), (QStringList{u"audio_format"_s, u"duration_s"_s, u"meeting_id"_s, u"started_at"_s,
                                               u"status"_s}));
        QCOMPARE(metadata.value(u"duration_s"_s).toDouble(), result->duration);
    }

    void failedMergeLeavesTheFallbackFiles()
    {
        const auto recorder = makeRecorder(&m_failingMerger);
        QCOMPARE(QCoro::waitFor(recorder->start(u"3C8F2627-39BF-4E3B-9A4D-1B2C3D4E5F60"_s)), std::nullopt);
        const QString folder = folderOf(*recorder);
        const qint64 wanted = kPcmWavHeaderBytes + kRate * 2;
        QTRY_VERIFY_WITH_TIMEOUT(size(folder + u"/mic.wav"_s) >= wanted && size(folder + u"/system.wav"_s) >= wanted,
                                 kWaitMs);
        const std::optional<MeetingRecordingService::RecordingResult> result = QCoro::waitFor(recorder->stop());
        QVERIFY(result);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{u"metadata.json"_s, u"recording.m4a"_s, u"system.wav"_s}));
        QFile recording(result->audioURL);
        QVERIFY(recording.open(QIODevice::ReadOnly));
        const std::optional<PcmWav> wav = parsePcmWav(recording.readAll());
        QVERIFY(wav);
        QCOMPARE(wav->format, (AudioStreamFormat{SampleFormat::S16, 1, kRate}));
        QVERIFY(wav->samples.size() >= kRate * 2);
    }
};

QTEST_MAIN(MeetingRecorderDesktopTest)
#include "MeetingRecorderDesktop.moc"
