// The meeting recorder on fakes: its lifecycle (starts, stops, failures, a capture that fails by itself),
// what it writes into the meeting folder, and how it turns packets into samples.
#include "meetings/MeetingRecordingService.h"

#include "core/SampleRateConverter.h"
#include "platform/audio/WavFormat.h"

#include "ConsoleCapture.h"
#include "FakeAudioInput.h"
#include "FakeClock.h"
#include "FakeMeetingAudio.h"
#include "FakeMicrophone.h"
#include "PlantedLink.h"
#include "SmallDisk.h"
#include "TestEnvironment.h"
#include "meetings/MeetingFolder.h"
#include "meetings/MeetingRecovery.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Result = MeetingRecordingService::RecordingResult;
using StartError = SystemAudioCapture::StartError;

Q_DECLARE_METATYPE(StartError)

namespace {

const QString kMeetingID = u"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"_s;
const QString kOtherMeetingID = u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_s;

AudioChunk systemChunk(SampleFormat format, const QByteArray &bytes)
{
    return AudioChunk{bytes, {format, 1, 16000}, {}};
}

QByteArray floatBytes(std::initializer_list<float> values)
{
    QByteArray bytes(qsizetype(values.size() * 4), Qt::Uninitialized);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

QByteArray int16Bytes(const std::vector<qint16> &values)
{
    return QByteArray(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * 2));
}

int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class MeetingRecorderTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_environment;
    std::optional<FakeClock> m_clock;
    std::optional<FakeSystemAudio> m_systemAudio;
    std::optional<FakeAudioMerger> m_merger;
    QPointer<FakeMicrophone> m_microphone;
    std::unique_ptr<MeetingRecordingService> m_recorder;

    [[nodiscard]] QString folder(const QString &meetingID = kMeetingID) const
    {
        return QDir(MeetingRecordingService::meetingsDirectory()).filePath(meetingID);
    }

    std::optional<MeetingRecordingError> start(const QString &meetingID = kMeetingID)
    {
        return QCoro::waitFor(m_recorder->start(meetingID));
    }
    std::optional<Result> stop() { return QCoro::waitFor(m_recorder->stop()); }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The fakes the recorder of init() stands on; a test may swap its microphone before making one of its own.
    AppEnvironment environment()
    {
        AppEnvironment env;
        env.clock = &*m_clock;
        env.makeMicrophone = [this]() -> std::unique_ptr<MicrophoneCapture> {
            auto microphone = std::make_unique<FakeMicrophone>(AudioStreamFormat{SampleFormat::F32, 2, 48000});
            m_microphone = microphone.get();
            return microphone;
        };
        env.makeSystemAudioCapture = m_systemAudio->factory();
        env.audioMerger = &*m_merger;
        return env;
    }

private Q_SLOTS:
    void init()
    {
        m_environment.emplace();
        m_clock.emplace();
        m_systemAudio.emplace();
        m_merger.emplace();
        m_recorder = std::make_unique<MeetingRecordingService>(environment());
    }

    void cleanup()
    {
        m_recorder.reset();
        m_systemAudio.reset();
        m_merger.reset();
        m_environment.reset();
    }

    void recordsBothSourcesAndLeavesAudioAndMetadata()
    {
        ConsoleCapture console;
        QSignalSpy running(m_recorder.get(), &MeetingRecordingService::isRecordingChanged);
        QVERIFY(!start());
        QVERIFY(m_recorder->isRecording());
        QVERIFY(m_microphone->isRunning());
        QCOMPARE(m_systemAudio->runningCount(), 1);
        QCOMPARE(folderEntries(folder()), (QStringList{u"mic.wav"_s, u"system.wav"_s}));

        // Three microphone buffers of 4096 frames at 48 kHz: every input frame is converted once, so
        // each gives its own 1365 samples and no more.
        for (int i = 0; i < 3; ++i)
            m_microphone->deliverSamples(std::vector<float>(4096 * 2, 0.25f));
        QVERIFY(m_recorder->audioLevel() > 0.2f);
        const std::vector<qint16> system{1, -2, 300, -32768, 32767};
        QVERIFY(m_systemAudio->deliver(systemChunk(SampleFormat::S16, int16Bytes(system))));

        m_clock->advance(63460ms);
        const std::optional<Result> result = stop();
        QVERIFY(result);
        QCOMPARE(result->meetingID, kMeetingID);
        QCOMPARE(result->audioURL, QDir(folder()).filePath(u"recording.m4a"_s));
        QCOMPARE(result->duration, 63.46);
        QCOMPARE(m_recorder->recordingDuration(), 63.46);
        QCOMPARE(m_recorder->audioLevel(), 0.0f);
        QCOMPARE(running.count(), 2);
        QVERIFY(!m_microphone->isRunning());
        QCOMPARE(m_systemAudio->runningCount(), 0);

        QCOMPARE(folderEntries(folder()), (QStringList{u"metadata.json"_s, u"recording.m4a"_s}));
        // The fake merger's output holds what the two WAVs held.
        const QByteArray merged = readFile(result->audioURL);
        QVERIFY(merged.startsWith(FakeAudioMerger::kMergedMagic));
        const QByteArray wavs = merged.mid(qsizetype(std::strlen(FakeAudioMerger::kMergedMagic)));
        const std::optional<PcmWav> mic = parsePcmWav(wavs.left(kPcmWavHeaderBytes + 3 * 1365 * 2));
        QVERIFY(mic);
        QCOMPARE(mic->format, (AudioStreamFormat{SampleFormat::S16, 1, 16000}));
        QCOMPARE(mic->samples.size(), 3 * 1365 * 2);
        const std::optional<PcmWav> systemWav = parsePcmWav(wavs.mid(kPcmWavHeaderBytes + 3 * 1365 * 2));
        QVERIFY(systemWav);
        QCOMPARE(systemWav->samples, int16Bytes(system));

        const QJsonObject metadata = QJsonDocument::fromJson(readFile(QDir(folder()).filePath(u"metadata.json"_s))).object();
        QCOMPARE(metadata.keys(), (QStringList{u"audio_format"_s, u"duration_s"_s, u"meeting_id"_s, u"started_at"_s,
                                               u"status"_s}));
        QCOMPARE(metadata.value(u"meeting_id"_s).toString(), kMeetingID);
        QCOMPARE(metadata.value(u"status"_s).toString(), u"pending_transcript"_s);
        QCOMPARE(metadata.value(u"audio_format"_s).toString(), u"m4a"_s);
        QCOMPARE(metadata.value(u"duration_s"_s).toDouble(), 63.46);
        QCOMPARE(metadata.value(u"started_at"_s).toString(), u"2026-01-05T09:00:00Z"_s); // the start, not the stop

        const QStringList lines = console.lines();
        QCOMPARE(lines.first(), u"[MeetingRecording] Started: "_s + kMeetingID);
        QVERIFY(lines.contains(u"[MeetingRecording] Merging: mic=%1 bytes, system=%2 bytes"_s
                                   .arg(kPcmWavHeaderBytes + 3 * 1365 * 2)
                                   .arg(kPcmWavHeaderBytes + 10)));
        QVERIFY(lines.contains(u"[MeetingRecording] Merged to: "_s + result->audioURL));
        QCOMPARE(lines.last(), u"[MeetingRecording] Done. Duration: 63.5s, file: %1 bytes"_s.arg(merged.size()));
    }

    // A broken driver's NaN and out-of-range floats neither stop the recorder nor poison the samples
    // after them: the microphone's WAV holds finite 16-bit audio of the right length.
    void microphoneSamplesOutOfRangeOrNotANumber()
    {
        QVERIFY(!start());
        std::vector<float> wild(4096 * 2, 0.5f);
        for (std::size_t i = 0; i < wild.size(); i += 7)
            wild[i] = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t i = 3; i < wild.size(); i += 11)
            wild[i] = 40.0f;
        m_microphone->deliverSamples(wild);
        m_microphone->deliverSamples(std::vector<float>(4096 * 2, 0.25f));
        QVERIFY(std::isfinite(m_recorder->audioLevel()));
        m_merger->failWith(u"keep the WAV"_s);
        const std::optional<Result> result = stop();
        const std::optional<PcmWav> mic = parsePcmWav(readFile(result->audioURL));
        QVERIFY(mic);
        QCOMPARE(mic->samples.size(), 2 * 1365 * 2);
        // The second buffer, steady at 0.25, reads as 0.25 again once the filter has passed the first.
        const auto *samples = reinterpret_cast<const qint16 *>(mic->samples.constData());
        QVERIFY(std::abs(samples[2 * 1365 - 1] - 8192) < 200);
    }

    void failedMergeKeepsTheMicrophoneAsTheRecording()
    {
        ConsoleCapture console;
        m_merger->failWith(u"Encoder refused the input"_s);
        QVERIFY(!start());
        m_microphone->deliverSamples(std::vector<float>(4096 * 2, 0.1f));
        const std::optional<Result> result = stop();
        QVERIFY(result); // the meeting is still there
        QCOMPARE(result->audioURL, QDir(folder()).filePath(u"recording.m4a"_s));
        QCOMPARE(folderEntries(folder()), (QStringList{u"metadata.json"_s, u"recording.m4a"_s, u"system.wav"_s}));
        // The encoder's partial output is gone: the file is the microphone's WAV, whole.
        const std::optional<PcmWav> mic = parsePcmWav(readFile(result->audioURL));
        QVERIFY(mic);
        QCOMPARE(mic->samples.size(), 1365 * 2);
        QVERIFY(console.lines().contains(u"[MeetingRecording] Merge failed: Encoder refused the input"_s));
    }

    // What a meeting writes is its owner's alone, and the folder is locked against the start-up recovery
    // (in this process too, whose line names it) for as long as it records.
    void meetingFilesArePrivateAndLockedWhileRecording()
    {
        ConsoleCapture console;
        QVERIFY(!start());
        QCOMPARE(modeOf(MeetingRecordingService::meetingsDirectory()), 0700);
        QCOMPARE(modeOf(folder()), 0700);
        QCOMPARE(modeOf(QDir(folder()).filePath(u"mic.wav"_s)), 0600);
        QCOMPARE(modeOf(QDir(folder()).filePath(u"system.wav"_s)), 0600);
        QVERIFY(MeetingRecovery::recoverAll(MeetingRecordingService::meetingsDirectory(), &*m_merger).isEmpty());
        QCOMPARE(m_merger->mergeCount(), 0);
        QCOMPARE(folderEntries(folder()), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        QVERIFY(console.lines().contains(u"[MeetingRecording] Left as it is, process %1 records it: "_s.arg(::getpid())
                                         + folder()));
        QCOMPARE(modeOf(QDir(folder()).filePath(MeetingFolder::lockFileName)), 0600);

        m_microphone->deliverSamples(std::vector<float>(4096 * 2, 0.1f));
        const std::optional<Result> result = stop();
        QVERIFY(result);
        QCOMPARE(modeOf(result->audioURL), 0600);
        QCOMPARE(modeOf(QDir(folder()).filePath(u"metadata.json"_s)), 0600);
        // Given back once the meeting is finished, its folder holding only the meeting.
        QVERIFY(!QFileInfo::exists(QDir(folder()).filePath(MeetingFolder::lockFileName)));
    }

    void meetingsFolderBehindALink_data() { PlantedLink::addRows(); }

    // The meetings folder may be a link the user made to a folder of their own (a larger disk); a link into
    // another user's folder, or one anyone may write into, is refused as start-up's recovery refuses it:
    // nothing is made, written or changed there, and the user is told.
    void meetingsFolderBehindALink()
    {
        QFETCH(PlantedLink::Target, kind);
        QFETCH(bool, refused);
        const PlantedLink planted(MeetingRecordingService::meetingsDirectory(), kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        const std::optional<MeetingRecordingError> error = start();
        if (!refused) {
            QVERIFY(!error);
            QCOMPARE(folderEntries(QDir(planted.target).filePath(kMeetingID)), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
            QCOMPARE(modeOf(planted.target), 0755); // the user's own arrangement keeps its modes
            m_microphone->deliverSamples(std::vector<float>(4096 * 2, 0.1f));
            QVERIFY(stop());
            return;
        }
        QVERIFY(error);
        QCOMPARE(error->kind, MeetingRecordingError::Kind::fileError);
        QCOMPARE(error->description(),
                 u"Could not save the meeting: %1 is not a folder of ours"_s.arg(MeetingRecordingService::meetingsDirectory()));
        QVERIFY(!m_recorder->isRecording());
        QVERIFY2(planted.targetUntouched(), qPrintable(planted.targetEntries().join(u' ')));
    }

    // A merge that ran out of space keeps both tracks for a later start, writes no metadata and reports the
    // failure instead of a result.
    void mergeWithoutSpaceKeepsBothTracks()
    {
        ConsoleCapture console;
        QSignalSpy failed(m_recorder.get(), &MeetingRecordingService::recordingFailed);
        m_merger->failWith(u"Error writing trailer: No space left on device"_s);
        QVERIFY(!start());
        m_microphone->deliverSamples(std::vector<float>(4096 * 2, 0.1f));
        QVERIFY(!stop());
        QCOMPARE(failed.count(), 1);
        const auto error = failed.first().first().value<MeetingRecordingError>();
        QCOMPARE(error.kind, MeetingRecordingError::Kind::fileError);
        QCOMPARE(error.description(),
                 u"Not enough space to finish the meeting recording: Error writing trailer: No space left on device"_s);
        QCOMPARE(folderEntries(folder()), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        const std::optional<PcmWav> mic = parsePcmWav(readFile(QDir(folder()).filePath(u"mic.wav"_s)));
        QVERIFY(mic);
        QCOMPARE(mic->samples.size(), 1365 * 2);
    }

    // A disk that fills up: a packet lost now and then does not end the meeting, appends that keep failing
    // for a second do, with a file error and no result; what was written stays, with a true header.
    void fullDiskEndsTheMeetingWithAFileError()
    {
        SmallDisk disk(MeetingRecordingService::meetingsDirectory(), 256 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.failure()));
        ConsoleCapture console;
        QSignalSpy failed(m_recorder.get(), &MeetingRecordingService::recordingFailed);
        QSignalSpy stoppedItself(m_recorder.get(), &MeetingRecordingService::stoppedOnItsOwn);
        QVERIFY(!start());
        const std::vector<float> packet(4096 * 2, 0.1f);
        m_microphone->deliverSamples(packet);

        QVERIFY(disk.fill());
        for (int i = 0; i < 3; ++i) {
            m_microphone->deliverSamples(packet);
            m_clock->advance(300ms);
        }
        disk.release();
        m_microphone->deliverSamples(packet);
        m_clock->advance(2s);
        m_microphone->deliverSamples(packet);
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        QVERIFY(m_recorder->isRecording());

        QVERIFY(disk.fill());
        for (int i = 0; i < 20 && failed.isEmpty(); ++i) {
            m_microphone->deliverSamples(packet);
            m_clock->advance(300ms);
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        const auto error = failed.first().first().value<MeetingRecordingError>();
        QCOMPARE(error.kind, MeetingRecordingError::Kind::fileError);
        QCOMPARE(error.description(), u"Recording stopped: Could not write mic.wav: No space left on device. The audio "
                                      u"recorded so far was kept in %1 and is recovered at the next start."_s.arg(folder()));
        QVERIFY(console.lines().contains(u"[MeetingRecording] Write error: Could not write mic.wav: No space left on device"_s));
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(stoppedItself.count(), 0);
        QCOMPARE(m_merger->mergeCount(), 0);
        QCOMPARE(folderEntries(folder()), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        const QByteArray micBytes = readFile(QDir(folder()).filePath(u"mic.wav"_s));
        const std::optional<PcmWav> mic = parsePcmWav(micBytes);
        QVERIFY(mic);
        QCOMPARE(mic->samples.size(), micBytes.size() - kPcmWavHeaderBytes); // the header tells every sample
        QVERIFY(mic->samples.size() >= 3 * 1365 * 2);
        QVERIFY(!stop());
    }

    // A start while a recording runs, or while its start is under way, succeeds without a second recording:
    // the captures start once, for the first meeting, and no folder is made for the other.
    void aStartWhileOneIsUnderWayStartsNoSecondRecording_data()
    {
        QTest::addColumn<bool>("together");
        QTest::addColumn<QString>("secondMeetingID");
        QTest::newRow("the same meeting, while recording") << false << kMeetingID;
        QTest::newRow("another meeting, while recording") << false << kOtherMeetingID;
        QTest::newRow("another meeting, both starts under way together") << true << kOtherMeetingID;
    }

    void aStartWhileOneIsUnderWayStartsNoSecondRecording()
    {
        QFETCH(bool, together);
        QFETCH(QString, secondMeetingID);
        std::optional<MeetingRecordingError> first = std::nullopt, second = std::nullopt;
        bool firstDone = false, secondDone = false;
        QCoro::connect(m_recorder->start(kMeetingID), this, [&](auto error) { first = error; firstDone = true; });
        if (!together)
            QTRY_VERIFY_WITH_TIMEOUT(firstDone && m_recorder->isRecording(), 30000);
        QCoro::connect(m_recorder->start(secondMeetingID), this, [&](auto error) { second = error; secondDone = true; });
        QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, 30000);
        QVERIFY(!first && !second);
        QCOMPARE(m_recorder->meetingID(), kMeetingID);
        QCOMPARE(m_systemAudio->startCount(), 1);
        QCOMPARE(m_microphone->startCount(), 1);
        QVERIFY(!QFileInfo::exists(folder(kOtherMeetingID)));
        QCOMPARE(stop()->meetingID, kMeetingID);
    }

    void stopWhileIdleGivesNothing()
    {
        QVERIFY(!stop());
        QCOMPARE(m_merger->mergeCount(), 0);
        QCOMPARE(m_microphone->stopCount(), 0);
    }

    void twoStopsAtOnceGiveOneResult()
    {
        QVERIFY(!start());
        std::optional<Result> first, second;
        int done = 0;
        QCoro::connect(m_recorder->stop(), this, [&](auto result) { first = result; ++done; });
        QCoro::connect(m_recorder->stop(), this, [&](auto result) { second = result; ++done; });
        QTRY_COMPARE_WITH_TIMEOUT(done, 2, 30000);
        QVERIFY(first);
        QVERIFY(!second);
        QCOMPARE(m_merger->mergeCount(), 1);
    }

    void captureFailureStopsAndReportsTheMeeting_data()
    {
        QTest::addColumn<bool>("microphoneFails");
        QTest::addColumn<QString>("line");
        QTest::newRow("system audio") << false << u"[MeetingRecording] SCStream error: Connection terminated"_s;
        QTest::newRow("microphone") << true << u"[MeetingRecording] Microphone error: Connection terminated"_s;
    }

    // A capture fails mid-meeting: the recorder finishes the meeting itself and says so with the result;
    // a stop afterwards finds nothing, and a new meeting's files are not touched by the old one's stop.
    void captureFailureStopsAndReportsTheMeeting()
    {
        QFETCH(bool, microphoneFails);
        QFETCH(QString, line);
        ConsoleCapture console;
        QSignalSpy stoppedItself(m_recorder.get(), &MeetingRecordingService::stoppedOnItsOwn);
        QVERIFY(!start());
        m_microphone->deliverSamples(std::vector<float>(4096 * 2, 0.1f));
        if (microphoneFails)
            m_microphone->failWhileRunning(u"Connection terminated"_s);
        else
            QVERIFY(m_systemAudio->fail(u"Connection terminated"_s));
        QTRY_COMPARE_WITH_TIMEOUT(stoppedItself.count(), 1, 30000);
        const auto result = stoppedItself.first().first().value<Result>();
        QCOMPARE(result.meetingID, kMeetingID);
        QVERIFY(QFileInfo::exists(result.audioURL));
        QCOMPARE(m_merger->mergeCount(), 1); // what was captured up to the failure is merged
        QVERIFY(!m_recorder->isRecording());
        QVERIFY(!m_microphone->isRunning());
        QVERIFY(console.lines().contains(line));
        QVERIFY(!stop());

        QVERIFY(!start(kOtherMeetingID));
        QCOMPARE(folderEntries(folder(kOtherMeetingID)), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        QCOMPARE(stop()->meetingID, kOtherMeetingID);
        QCOMPARE(folderEntries(folder()), (QStringList{u"metadata.json"_s, u"recording.m4a"_s}));
    }

    void microphoneSourceStates_data()
    {
        QTest::addColumn<QAudio::State>("state");
        QTest::addColumn<QAudio::Error>("error");
        QTest::addColumn<QString>("line");   // empty: the meeting goes on
        QTest::newRow("idle") << QAudio::IdleState << QAudio::NoError << QString();
        QTest::newRow("suspended") << QAudio::SuspendedState << QAudio::NoError << QString();
        QTest::newRow("stopped on an error")
            << QAudio::StoppedState << QAudio::IOError
            << u"[MeetingRecording] Microphone error: The audio input stopped: the device could not be read"_s;
    }

    // The real microphone capture over a source the test drives as a backend would: one that goes idle or is
    // suspended and then comes back keeps the meeting going with every frame; one that stops on an error
    // ends the meeting.
    void microphoneSourceStates()
    {
        QFETCH(QAudio::State, state);
        QFETCH(QAudio::Error, error);
        QFETCH(QString, line);
        ConsoleCapture console;
        FakeAudioInput input({SampleFormat::S16, 1, 16000});
        AppEnvironment env = environment();
        env.makeMicrophone = [&input] { return std::make_unique<QtMicrophoneCapture>(input.factory()); };
        m_recorder = std::make_unique<MeetingRecordingService>(env);
        QSignalSpy stoppedItself(m_recorder.get(), &MeetingRecordingService::stoppedOnItsOwn);
        std::vector<qint16> frames(2 * 4096);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = qint16(int(i % 4000) - 2000);
        const QByteArray pcm = int16Bytes(frames);

        QVERIFY(!start());
        QVERIFY(input.deliver(pcm.left(pcm.size() / 2)));
        QVERIFY(input.changeState(state, error));
        // The change has been handled on the capture's thread: a failure it caused is queued here by now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_recorder->isRecording(), line.isEmpty());
        if (!line.isEmpty()) {
            QVERIFY(console.lines().contains(line));
            QTRY_COMPARE_WITH_TIMEOUT(stoppedItself.count(), 1, 30000);
            return;
        }
        QVERIFY(input.changeState(QAudio::ActiveState));
        QVERIFY(input.deliver(pcm.mid(pcm.size() / 2)));
        QCoreApplication::sendPostedEvents();
        QVERIFY(m_recorder->isRecording());
        const std::optional<Result> result = stop();
        QVERIFY(result);
        QCOMPARE(stoppedItself.count(), 0);
        const QByteArray merged = readFile(result->audioURL);
        const std::optional<PcmWav> mic = parsePcmWav(
            merged.mid(qsizetype(std::strlen(FakeAudioMerger::kMergedMagic)), kPcmWavHeaderBytes + pcm.size()));
        QVERIFY(mic);
        QCOMPARE(mic->samples, pcm);
    }

    void failedStartLeavesNothingRunning_data()
    {
        QTest::addColumn<std::optional<StartError>>("captureError");
        QTest::addColumn<QString>("microphoneError");
        QTest::addColumn<bool>("microphoneUsable");
        QTest::addColumn<MeetingRecordingError>("expected");
        using Kind = MeetingRecordingError::Kind;
        QTest::newRow("no monitor source")
            << std::optional(StartError{StartError::Kind::NoMonitorSource, u"No such entity"_s}) << QString() << true
            << MeetingRecordingError{Kind::noDisplay, u"No such entity"_s};
        QTest::newRow("system capture refused")
            << std::optional(StartError{StartError::Kind::Failed, u"Access denied"_s}) << QString() << true
            << MeetingRecordingError{Kind::systemAudioError, u"Access denied"_s};
        QTest::newRow("microphone fails after the system capture started")
            << std::optional<StartError>() << u"Device busy"_s << true
            << MeetingRecordingError{Kind::microphoneError, u"Device busy"_s};
        QTest::newRow("no usable microphone format") << std::optional<StartError>() << QString() << false
                                                     << MeetingRecordingError{Kind::audioFormatError, {}};
    }

    void failedStartLeavesNothingRunning()
    {
        QFETCH(std::optional<StartError>, captureError);
        QFETCH(QString, microphoneError);
        QFETCH(bool, microphoneUsable);
        QFETCH(MeetingRecordingError, expected);
        if (captureError)
            m_systemAudio->failNextStart(*captureError);
        if (!microphoneError.isEmpty())
            m_microphone->failNextStart(microphoneError);
        const AudioStreamFormat usable = m_microphone->inputFormat();
        if (!microphoneUsable)
            m_microphone->setInputFormat({});

        QCOMPARE(start(), std::optional(expected));
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(m_systemAudio->runningCount(), 0);
        QVERIFY(!m_microphone->isRunning());
        QCOMPARE(m_microphone->tapCount(), 0);
        QVERIFY(!QFileInfo::exists(folder())); // its empty WAVs and folder are gone
        QVERIFY(!stop());

        // Nothing of the failed start writes into the next meeting.
        m_microphone->setInputFormat(usable);
        QVERIFY(!start(kOtherMeetingID));
        QVERIFY(m_systemAudio->deliver(systemChunk(SampleFormat::S16, int16Bytes({7, 7}))));
        QCOMPARE(m_microphone->tapCount(), 1);
        QVERIFY(stop());
    }

    void noSystemAudioMeansNoDisplay()
    {
        AppEnvironment env;
        env.clock = &*m_clock;
        env.makeMicrophone = [] { return std::make_unique<FakeMicrophone>(); };
        MeetingRecordingService recorder(env);
        const std::optional<MeetingRecordingError> error = QCoro::waitFor(recorder.start(kMeetingID));
        QVERIFY(error);
        QCOMPARE(error->kind, MeetingRecordingError::Kind::noDisplay);
        QVERIFY(error->description().contains(u"PulseAudio or PipeWire"_s));
    }

    void systemSamples_data()
    {
        QTest::addColumn<AudioChunk>("chunk");
        QTest::addColumn<std::optional<std::vector<qint16>>>("expected");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float infinity = std::numeric_limits<float>::infinity();
        QTest::newRow("floats scaled, truncated and held to the range")
            << systemChunk(SampleFormat::F32, floatBytes({1.0f, -1.0f, 0.5f, 2.0f, -2.0f, 0.99999f}))
            << std::optional(std::vector<qint16>{32767, -32767, 16383, 32767, -32768, 32766});
        QTest::newRow("not a number is silence, infinities the bounds")
            << systemChunk(SampleFormat::F32, floatBytes({nan, infinity, -infinity}))
            << std::optional(std::vector<qint16>{0, 32767, -32768});
        QTest::newRow("16-bit samples unchanged")
            << systemChunk(SampleFormat::S16, int16Bytes({-32768, 0, 12345}))
            << std::optional(std::vector<qint16>{-32768, 0, 12345});
        QTest::newRow("a trailing partial float is not read")
            << systemChunk(SampleFormat::F32, floatBytes({0.5f}) + QByteArray(3, '\x7f'))
            << std::optional(std::vector<qint16>{16383});
        QTest::newRow("32-bit integers are dropped") << systemChunk(SampleFormat::S32, QByteArray(12, '\0'))
                                                     << std::optional<std::vector<qint16>>();
        QTest::newRow("an empty packet is dropped") << systemChunk(SampleFormat::S16, {})
                                                    << std::optional<std::vector<qint16>>();
    }

    void systemSamples()
    {
        QFETCH(AudioChunk, chunk);
        QFETCH(std::optional<std::vector<qint16>>, expected);
        QCOMPARE(MeetingRecordingService::systemSamples(chunk), expected);
    }
};

QTEST_GUILESS_MAIN(MeetingRecorderTest)
#include "MeetingRecorder.moc"
