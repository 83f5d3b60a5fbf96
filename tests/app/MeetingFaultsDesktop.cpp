// Meetings on a real desktop under the faults a desktop brings: the sound server dies under a meeting and
// under a dictation, the X server dies under a meeting, the application is killed (-9) or ended (SIGTERM)
// while a meeting records, and the disk under the meetings fills up. Each test starts a PulseAudio server of
// its own (never the session's), an X server of its own where it kills one, and the application
// (tests/app/MeetingFaultChild.cpp, wired as main() wires it) as a process of its own; only those processes
// are ever ended, by their PIDs. The next start is this process: an AppState signed in
// against fake peers, with the real FFmpeg merger.
#include "meetings/MeetingFolder.h"
#include "meetings/MeetingRecovery.h"
#include "platform/whisper/ModelDownloader.h"
#include "platform/audio/WavFormat.h"
#include "platform/audio/FfmpegAudioMerger.h"
#include "services/SupabaseManager.h"
#include "TestModels.h"
#include "workbench/WorkbenchStore.h"
#include "tests/state/DictationHarness.h"

#include "DecodedAudio.h"
#include "FakeCloudPeers.h"
#include "FakeHttpServer.h"
#include "FakeMeetingAudio.h"
#include "MeetingChild.h"
#include "SmallDisk.h"
#include "TestEnvironment.h"
#include "UnfinishedWav.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace MeetingChild;

namespace {

// Seconds of audio FFmpeg decodes from a file; no value when it cannot read it.
std::optional<double> decodedSeconds(const QString &path)
{
    const std::optional<DecodedAudio> audio = decodeAudio(path);
    if (!audio || audio->rate <= 0)
        return std::nullopt;
    return double(audio->sampleCount) / audio->rate;
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

// The SHA-256 of a file's samples (all but its header).
QByteArray samplesDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kPcmWavHeaderBytes))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

QByteArray headerOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(kPcmWavHeaderBytes) : QByteArray();
}

// Whether the process has `path` open (a check of the model reads it from the pool).
bool hasOpen(qint64 pid, const QString &path)
{
    const QDir descriptors(u"/proc/%1/fd"_s.arg(pid));
    for (const QString &entry : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(entry)) == path)
            return true;
    }
    return false;
}

// An X server of the test's own (Xvfb), for a child to connect to and the test to kill.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        m_server.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s, u"-nolisten"_s, u"tcp"_s});
        if (m_server.waitForStarted(kWaitMs)
            && QTest::qWaitFor([this] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; }, kWaitMs)
            && m_server.canReadLine())
            m_display = u":"_s + QString::fromLatin1(m_server.readLine()).trimmed();
    }
    ~PrivateXServer() { kill(); }

    [[nodiscard]] bool isReady() const { return !m_display.isEmpty(); }
    [[nodiscard]] const QString &display() const { return m_display; }
    // The server dies as a crashed one does.
    void kill()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.kill();
        m_server.waitForFinished(kWaitMs);
    }

private:
    QProcess m_server;
    QString m_display;
};

// A WAV of `seconds` of a changing tone, header complete.
void writeWav(const QString &path, int seconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(pcmWavHeader(16000, 1, 16, quint32(seconds * kBytesPerSecond))) == kPcmWavHeaderBytes);
    QByteArray second(int(kBytesPerSecond), Qt::Uninitialized);
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < second.size(); i += 2) {
            const qint16 sample = qint16(8000 * std::sin(double(s * 16000 + i / 2) * (200.0 + 20 * (s % 7)) * 2 * M_PI / 16000));
            second[i] = char(sample & 0xff);
            second[i + 1] = char((sample >> 8) & 0xff);
        }
        QVERIFY(file.write(second) == second.size());
    }
}

} // namespace

class MeetingFaultsDesktopTest : public QObject
{
    Q_OBJECT

private:
    // Waits until the meeting's microphone track holds `seconds` of audio (its header says nothing yet).
    static bool recorded(const QString &folder, double seconds)
    {
        const qint64 wanted = kPcmWavHeaderBytes + qint64(seconds * kBytesPerSecond);
        return QTest::qWaitFor([&] { return fileSize(QDir(folder).filePath(u"mic.wav"_s)) >= wanted; }, kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_MEETING_CHILD").isEmpty(), "QUORVEL_MEETING_CHILD is not set");
    }

    // The sound server dies two seconds into a meeting: the application stays up, the meeting ends (the tab
    // says why), and its folder holds a readable recording of what was heard until then.
    void deadSoundServerEndsTheMeeting()
    {
        TestEnvironment environment;
        RunningApplication running(u"meeting"_s);
        QVERIFY(running.isReady());
        Application &app = running.app();
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"started "_s), kWaitMs);
        const QString folder = app.lineStarting(u"started "_s);
        QVERIFY(recorded(folder, 2.0));
        const double heard = double(fileSize(QDir(folder).filePath(u"mic.wav"_s)) - kPcmWavHeaderBytes) / kBytesPerSecond;
        running.pulse().kill();

        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"meeting ended"_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"local "_s), kWaitMs); // signed out: kept on this computer
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"tab stop Recording stopped: "_s), kWaitMs);
        qInfo("%s", qPrintable(app.lineStarting(u"tab stop "_s)));
        QCOMPARE(app.process().state(), QProcess::Running);
        const QString audio = QDir(folder).filePath(u"recording.m4a"_s);
        QCOMPARE(app.lineStarting(u"local "_s), audio);
        const std::optional<double> seconds = decodedSeconds(audio);
        QVERIFY(seconds);
        // What the recovery reads of a merged recording whose description is missing.
        const std::optional<double> described = FfmpegAudioMerger().durationOf(audio);
        QVERIFY(described);
        QVERIFY2(std::abs(*described - *seconds) < 0.1, qPrintable(u"%1 s described, %2 s decoded"_s.arg(*described).arg(*seconds)));
        QVERIFY2(*seconds >= heard - 0.2 && *seconds <= heard + 1.5,
                 qPrintable(u"decoded %1 s, %2 s heard before the server died"_s.arg(*seconds).arg(heard)));
        QVERIFY(QJsonDocument::fromJson([&] {
                    QFile file(QDir(folder).filePath(u"metadata.json"_s));
                    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                }()).isObject());

        app.process().terminate();
        QVERIFY(app.process().waitForFinished(kWaitMs));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }

    // The same under a dictation: no crash, the status idle again.
    void deadSoundServerEndsTheDictation()
    {
        TestEnvironment environment;
        RunningApplication running(u"dictation"_s);
        QVERIFY(running.isReady());
        Application &app = running.app();
        QTRY_VERIFY_WITH_TIMEOUT(app.lines().contains(u"status recording"_s), kWaitMs);
        running.pulse().kill();
        QTRY_COMPARE_WITH_TIMEOUT(app.lines().last(), u"status idle"_s, kWaitMs);
        QCOMPARE(app.process().state(), QProcess::Running);
        app.process().terminate();
        QVERIFY(app.process().waitForFinished(kWaitMs));
        QCOMPARE(app.process().exitCode(), 0);
    }

    void xServerGoneUnderAMeeting_data()
    {
        QTest::addColumn<QString>("qtPlatform");
        // Always the same road: no Qt connection to the server, the key watch's Xlib connection meets the loss.
        QTest::newRow("the key watch's connection alone") << u"offscreen"_s;
        // Whichever connection notices first: Qt's own, or the key watch's.
        QTest::newRow("beside Qt's own connection") << u"xcb"_s;
    }

    // The X server dies under a meeting (a log-out, a crash): the process ends at once with status 1 and its
    // log says why, before any exit handler runs (those of the OpenGL driver and of Qt would tear their state
    // down under the microphone's thread); the meeting's audio stays for the next start, as after a kill.
    void xServerGoneUnderAMeeting()
    {
        QFETCH(QString, qtPlatform);
        TestEnvironment environment;
        PrivateXServer x;
        QVERIFY(x.isReady());
        const ChildVariable display("DISPLAY", x.display());
        const ChildVariable platform("QT_QPA_PLATFORM", qtPlatform);
        RunningApplication running(u"meeting"_s, {}, Output::consoleAndLog);
        QVERIFY(running.isReady());
        Application &app = running.app();
        const auto logged = [&app](const QString &text) {
            return std::any_of(app.lines().cbegin(), app.lines().cend(), [&](const QString &line) { return line.contains(text); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"started "_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(logged(u"Event tap created"_s), kWaitMs);
        const QString folder = app.lineStarting(u"started "_s);
        QVERIFY(recorded(folder, 1.0));

        x.kill();
        QVERIFY(app.process().waitForFinished(kWaitMs));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 1);
        QVERIFY2(!app.said(u"exit handlers ran"_s), qPrintable(app.lines().join(u'\n')));
        QVERIFY2(logged(u"The X display went away"_s), qPrintable(app.lines().join(u'\n')));
        QVERIFY(fileSize(QDir(folder).filePath(u"mic.wav"_s)) > kPcmWavHeaderBytes + kBytesPerSecond);
    }

    void killedOrEndedMeetingIsRecoveredAtTheNextStart_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("kill -9") << true;
        QTest::newRow("SIGTERM") << false;
    }

    // Three seconds into a meeting the application is killed, or ended as at log-out; the next start, signed
    // in, merges the meeting, transcribes it and stores it.
    void killedOrEndedMeetingIsRecoveredAtTheNextStart()
    {
        QFETCH(bool, killed);
        FakeCloudPeers cloud;
        FfmpegAudioMerger ffmpeg;
        FakeSystemAudio systemAudio;
        cloud.auth.addUser(kEmail, kPassword);
        DictationHarness next([&](AppEnvironment &env) {
            env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
            env.makeAuthClient = fileBackedAuthClients(*env.clock, QDir(env.tempFolder).filePath(u"../auth.json"_s));
            env.makeSystemAudioCapture = systemAudio.factory();
            env.audioMerger = &ffmpeg;
        });

        QString folder;
        {
            RunningApplication running(u"meeting"_s);
            QVERIFY(running.isReady());
            Application &app = running.app();
            QTRY_VERIFY_WITH_TIMEOUT(app.said(u"started "_s), kWaitMs);
            folder = app.lineStarting(u"started "_s);
            QVERIFY(recorded(folder, 3.0));
            if (killed) {
                app.process().kill();
                QVERIFY(app.process().waitForFinished(kWaitMs));
            } else {
                app.process().terminate();
                QVERIFY(app.process().waitForFinished(kWaitMs));
                QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
                QCOMPARE(app.process().exitCode(), 0);
            }
            QVERIFY(!app.said(u"result "_s));
        }
        // Nothing was merged: the two tracks wait, and a kill left their headers saying 0.
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        const qint64 longer = std::max(fileSize(QDir(folder).filePath(u"mic.wav"_s)),
                                       fileSize(QDir(folder).filePath(u"system.wav"_s))) - kPcmWavHeaderBytes;

        // The next start, signed in.
        AppState &state = *next.state;
        QVERIFY(state.supabase().configure());
        QVERIFY(QCoro::waitFor(state.supabase().signIn(kEmail, kPassword)));
        bool startedUp = false;
        QCoro::connect(state.startup(), &state, [&] { startedUp = true; });
        QVERIFY(QTest::qWaitFor([&] {
            next.clock.advance(250ms);
            return startedUp && !cloud.hosted.rows(u"meetings"_s).isEmpty();
        }, kWaitMs));
        const QString meetingID = QFileInfo(folder).fileName();
        QCOMPARE(cloud.hosted.rows(u"meetings"_s).first().value(u"id"_s).toString(), meetingID);
        QCOMPARE(cloud.backend.requests(u"/meeting-transcribe"_s).size(), 1);
        const QString audio = QDir(folder).filePath(u"recording.m4a"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(folder).filePath(u"transcript.txt"_s)), kWaitMs);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{u"metadata.json"_s, u"recording.m4a"_s, u"transcript.txt"_s}));
        const std::optional<double> seconds = decodedSeconds(audio);
        QVERIFY(seconds);
        QVERIFY2(std::abs(*seconds - 3.0) <= 0.5, qPrintable(u"decoded %1 s"_s.arg(*seconds)));
        QVERIFY2(std::abs(*seconds - double(longer) / kBytesPerSecond) <= 0.1,
                 qPrintable(u"decoded %1 s, longer track %2 s"_s.arg(*seconds).arg(double(longer) / kBytesPerSecond)));
    }

    // The meetings' disk fills up: the tab shows the write error, nothing is reported as a recording, and
    // "metadata.json" is absent or valid JSON, never cut.
    void fullDiskIsAWriteError()
    {
        TestEnvironment environment;
        const QString meetings = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                     .filePath(u"Quorvel/Meetings"_s);
        SmallDisk disk(meetings, 160 * 1024); // about two seconds of both tracks
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.failure()));
        RunningApplication running(u"meeting"_s);
        QVERIFY(running.isReady());
        Application &app = running.app();
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"started "_s), kWaitMs);
        const QString folder = app.lineStarting(u"started "_s);
        QVERIFY(folder.startsWith(meetings));

        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"tab error "_s), kWaitMs);
        QVERIFY2(app.lineStarting(u"tab error "_s).contains(u"No space left on device"_s),
                 qPrintable(app.lineStarting(u"tab error "_s)));
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"meeting ended"_s), kWaitMs);
        QVERIFY(!app.said(u"result "_s));
        QVERIFY(!app.said(u"local "_s));
        QCOMPARE(app.process().state(), QProcess::Running);
        QFile metadata(QDir(folder).filePath(u"metadata.json"_s));
        if (metadata.exists()) {
            QVERIFY(metadata.open(QIODevice::ReadOnly));
            QVERIFY(QJsonDocument::fromJson(metadata.readAll()).isObject());
        }
        // What was written stays, for a start with room to finish it.
        QVERIFY(fileSize(QDir(folder).filePath(u"mic.wav"_s)) > kPcmWavHeaderBytes);
        app.process().terminate();
        QVERIFY(app.process().waitForFinished(kWaitMs));
    }

    // What the start-up finds may be a trap: a FIFO where the recovery reads an unfinished meeting, or where
    // the model's download writes its partial file (served here, so that a write into the FIFO would fill
    // it and block). The start-up gives up on it and says so, and the application quits when asked.
    void hostileFilesAtStartUp_data()
    {
        QTest::addColumn<QString>("fifo");
        QTest::addColumn<QString>("line");
        QTest::newRow("metadata.json a FIFO")
            << u"metadata.json"_s << u"[MeetingRecording] Left as it is, metadata.json is not a regular file: "_s;
        QTest::newRow("mic.wav a FIFO") << u"mic.wav"_s << u"[MeetingRecording] Left as it is, mic.wav is not a regular file: "_s;
        QTest::newRow("the model's .part a FIFO") << u".part"_s << u"[LocalWhisper] LOAD FAILED: Cannot write "_s;
    }

    void hostileFilesAtStartUp()
    {
        QFETCH(QString, fifo);
        QFETCH(QString, line);
        TestEnvironment environment;
        FakeHttpServer models;
        FakeHttpServer::Response model;
        model.contentType = u"application/octet-stream"_s;
        model.body = QByteArray(1024 * 1024, 'm');
        models.route(u"GET"_s, u"/repo/ggml-large-v3-turbo-q8_0.bin"_s, model);
        const ChildVariable modelUrl("QUORVEL_MODEL_BASE_URL", models.baseUrlString() + u"/repo"_s);
        const QString folder = QDir(MeetingRecordingService::meetingsDirectory()).filePath(u"33333333-3333-4333-8333-333333333333"_s);
        QVERIFY(QDir().mkpath(folder));
        writeUnfinishedWav(QDir(folder).filePath(u"mic.wav"_s), 1);
        const QString trap = fifo == u".part"_s
            ? QDir(ModelDownloader::defaultCacheFolder()).filePath(u"ggml-large-v3-turbo-q8_0.bin.part"_s)
            : QDir(folder).filePath(fifo);
        QFile::remove(trap);
        TestEnvironment::makeHostileFile(trap, TestEnvironment::HostileFile::Fifo);

        RunningApplication running(u"start-up"_s);
        QVERIFY(running.isReady());
        Application &app = running.app();
        QTRY_VERIFY_WITH_TIMEOUT(app.said(line), kWaitMs);
        if (fifo == u".part"_s)
            QVERIFY2(app.lineStarting(line).contains(u"not a regular file"_s), qPrintable(app.lineStarting(line)));
        QVERIFY(app.quitsCleanly(true));
        struct stat status {};
        QVERIFY(::lstat(QFile::encodeName(trap).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
    }

    void quitDuringALongRecoveryMerge_data()
    {
        QTest::addColumn<bool>("signal");
        QTest::newRow("Quit") << false;
        QTest::newRow("SIGTERM") << true;
    }

    // An hour of meeting left unfinished is merged at the next start, which takes the better part of a
    // minute. Quitting meanwhile does not wait for it: the merge stops, its partial output goes, the WAVs
    // stay as they were (their headers set), and the start after that finishes the meeting.
    void quitDuringALongRecoveryMerge()
    {
        QFETCH(bool, signal);
        TestEnvironment environment;
        const QString folder = QDir(MeetingRecordingService::meetingsDirectory()).filePath(u"44444444-4444-4444-8444-444444444444"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString mic = QDir(folder).filePath(u"mic.wav"_s);
        const QString system = QDir(folder).filePath(u"system.wav"_s);
        writeUnfinishedWav(mic, 3600);
        writeUnfinishedWav(system, 60);
        const QByteArray micSamples = samplesDigest(mic);
        const QByteArray systemSamples = samplesDigest(system);

        RunningApplication running(u"start-up"_s);
        QVERIFY(running.isReady());
        Application &app = running.app();
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"[MeetingRecording] Merging: "_s), kWaitMs);
        QVERIFY(app.quitsCleanly(signal));
        QVERIFY(!app.said(u"[MeetingRecording] Recovered: "_s));

        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        QCOMPARE(samplesDigest(mic), micSamples);
        QCOMPARE(samplesDigest(system), systemSamples);
        QCOMPARE(headerOf(mic), pcmWavHeader(16000, 1, 16, quint32(3600 * kBytesPerSecond)));
        QCOMPARE(headerOf(system), pcmWavHeader(16000, 1, 16, quint32(60 * kBytesPerSecond)));

        // The next start.
        FakeAudioMerger merger;
        const QList<MeetingRecovery::RecoveredMeeting> recovered =
            MeetingRecovery::recoverAll(MeetingRecordingService::meetingsDirectory(), &merger);
        QCOMPARE(recovered.size(), 1);
        QCOMPARE(recovered.first().result.duration, 3600.0);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{u"metadata.json"_s, u"recording.m4a"_s}));
    }

    // The check of the model file at start-up (a model found without its checksum note: seconds for a
    // large one; here a sparse terabyte, which only a stop ends): quitting does not wait for it, and the
    // file is neither marked checked nor set aside.
    void quitDuringTheModelCheck()
    {
        TestEnvironment environment;
        const QString model = QDir(ModelDownloader::defaultCacheFolder()).filePath(u"ggml-large-v3-turbo-q8_0.bin"_s);
        const qint64 size = qint64(1) << 40;
        QVERIFY(QDir().mkpath(QFileInfo(model).path()));
        {
            QFile file(model);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (!file.resize(size))
                QSKIP("this file system holds no sparse file of a terabyte");
        }
        const ChildVariable modelSize("QUORVEL_MODEL_SIZE", QString::number(size));

        RunningApplication running(u"start-up"_s);
        QVERIFY(running.isReady());
        Application &app = running.app();
        QTRY_VERIFY_WITH_TIMEOUT(hasOpen(app.process().processId(), QFileInfo(model).canonicalFilePath()), kWaitMs);
        QVERIFY(app.quitsCleanly());
        QCOMPARE(QFileInfo(model).size(), size);
        QVERIFY(!QFile::exists(model + u".sha256"_s));
        QVERIFY(!QFile::exists(model + u".set-aside"_s));
        QVERIFY(!app.said(u"[LocalWhisper] Model loaded successfully!"_s));
    }

    // Quitting right after a dictation, while the Workbench compares its recording on the on-device engine
    // (a random-weight model of the tiny shape: up to 224 tokens and five fallbacks in each of the twenty
    // windows of ten minutes, a run of a minute or more): the run stops at the engine's next check, the
    // application ends, and the recording is kept with its local result stored as not finished.
    void quitDuringAWorkbenchComparison()
    {
        TestEnvironment environment;
        const QString model = QDir(ModelDownloader::defaultCacheFolder()).filePath(u"ggml-large-v3-turbo-q8_0.bin"_s);
        QVERIFY(QDir().mkpath(QFileInfo(model).path()));
        auto shape = quorvel::tools::ModelShape::tiny();
        shape.fileType = quorvel::tools::fileTypeForName("q8_0");
        const std::optional<QString> failed = writeTestModel(shape, model);
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        QFile file(model);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QVERIFY(hash.addData(&file));
        const QByteArray digest = hash.result().toHex();
        const ChildVariable modelSize("QUORVEL_MODEL_SIZE", QString::number(file.size()));
        const ChildVariable modelDigest("QUORVEL_MODEL_SHA256", QString::fromLatin1(digest));
        QFile note(model + u".sha256"_s); // checked once already: the start-up loads it at once
        QVERIFY(note.open(QIODevice::WriteOnly) && note.write(digest) == digest.size());
        note.close();
        const QString wav = environment.path(u"dictation.wav"_s);
        writeWav(wav, 600);

        RunningApplication running(u"workbench"_s, {wav});
        QVERIFY(running.isReady());
        Application &app = running.app();
        QTRY_VERIFY_WITH_TIMEOUT(app.said(u"comparing "_s), kWaitMs);
        QVERIFY(app.said(u"[LocalWhisper] Model loaded successfully!"_s));
        const QUuid id = QUuid::fromString(app.lineStarting(u"comparing "_s));
        QVERIFY(app.quitsCleanly());

        const QList<WorkbenchRecordingData> stored = WorkbenchStore(WorkbenchStore::defaultRootFolder()).loadRecordings();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, id);
        const auto local = std::find_if(stored.first().sttResults.cbegin(), stored.first().sttResults.cend(),
                                        [](const STTResult &result) { return result.modelId == u"whisper-local"; });
        QVERIFY(local != stored.first().sttResults.cend());
        QCOMPARE(local->error, std::optional(WorkbenchStore::unfinishedError));
        QVERIFY(local->rawText.isEmpty());
    }
};

QTEST_MAIN(MeetingFaultsDesktopTest)
#include "MeetingFaultsDesktop.moc"
