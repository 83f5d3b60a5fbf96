// A meeting finished after its folder was swapped for a link to another user's folder between the start (or
// the recovery) that checked it and the steps that finish it, in the application as main() wires it
// (tests/app/MeetingFaultChild.cpp). The user moves the Meetings folder aside, or the meeting's own folder,
// and a link to a folder of uid 65534's (0755: only its owner may write into it) takes its place. Every step
// after the stop — the merge's removals and chmods, "metadata.json", the fallback rename when the merge
// fails, the transcription's and the upload's reads and "transcript.txt", the recovery's lock and writes at
// the next start — reaches the user's own folder where it went: nothing in the other user's folder changes
// (names, modes, owners, bytes), the user's audio is kept there, and the tab names where it is.
#include "meetings/MeetingRecordingService.h"
#include "platform/audio/FfmpegAudioMerger.h"
#include "platform/audio/WavFormat.h"
#include "platform/auth/SupabaseAuthClient.h"
#include "platform/Clock.h"

#include "DecodedAudio.h"
#include "FakeCloudPeers.h"
#include "FolderListing.h"
#include "MeetingChild.h"
#include "PlantedLink.h"
#include "TestEnvironment.h"
#include "UnfinishedWav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace MeetingChild;

namespace {

const QString kTranscript = u"Gr\u00fc\u00dfe aus dem Meeting \u2014 ok"_s;
// The meeting a killed process left for the next start: long enough that its merge is still running when
// the test swaps the folder.
const QString kUnfinishedID = u"55555555-5555-4555-8555-555555555555"_s;
constexpr int kUnfinishedSeconds = 300;
// A bound on its merge at any load, for failure only.
constexpr int kRecoveryWaitMs = 300000;

// What is swapped, and when.
enum class Swap {
    Invalid,
    meetingsBeforeStop,       // the Meetings folder, while the meeting records
    meetingBeforeStop,        // the meeting's own folder, while it records
    meetingsDuringRecovery,   // the Meetings folder, while the next start merges a meeting a kill left
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

uint modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? uint(info.st_mode & 07777) : 0;
}

// Signs the user in where the application looks for the session at its start.
bool signIn()
{
    SystemClock clock;
    const auto client = makeSupabaseAuthClient(QUrl(qEnvironmentVariable("SUPABASE_URL")),
                                               qEnvironmentVariable("SUPABASE_ANON_KEY"), clock);
    return QCoro::waitFor(client->signInWithPassword(kEmail, kPassword)).ok();
}

} // namespace

Q_DECLARE_METATYPE(Swap)

class MeetingFolderSwapDesktopTest : public QObject
{
    Q_OBJECT

private:
    // The other user's folder, made ready beside `at` (a link to it waiting at `at` + ".planted"), holding
    // what a meeting folder holds: theirs, each file a step of ours would remove, chmod, rename over or write.
    // `meetingID` names the meeting folder inside it when it stands for the Meetings folder.
    static void seedOtherUsersFolder(PlantedLink &planted, const QString &meetingID)
    {
        planted.seed(u"notes.txt"_s, "the folder's owner's own\n");
        QString prefix;
        if (!meetingID.isEmpty()) {
            const QString inner = QDir(planted.target).filePath(meetingID);
            QVERIFY(QDir().mkdir(inner));
            QVERIFY(::chmod(QFile::encodeName(inner).constData(), 0755) == 0);
            QVERIFY(::chown(QFile::encodeName(inner).constData(), planted.targetOwner, planted.targetOwner) == 0);
            prefix = meetingID + u'/';
        }
        planted.seed(prefix + u"mic.wav"_s, pcmWavHeader(16000, 1, 16, 8) + QByteArray("their mic"));
        planted.seed(prefix + u"system.wav"_s, pcmWavHeader(16000, 1, 16, 8) + QByteArray("their sys"));
        planted.seed(prefix + u"recording.m4a"_s, "their recording\n");
        planted.seed(prefix + u"metadata.json"_s, "{\"meeting_id\": \"theirs\"}\n");
        planted.seed(prefix + u"transcript.txt"_s, "their transcript\n");
        planted.seed(prefix + u".recording.lock"_s, "1\ntheirs\nhost\n");
    }

    // The swap itself, as the user's own renames do it: the folder at `at` moves to `moved`, the waiting
    // link takes its place.
    static bool swap(const QString &at, const QString &moved)
    {
        return ::rename(QFile::encodeName(at).constData(), QFile::encodeName(moved).constData()) == 0
               && ::rename(QFile::encodeName(at + u".planted"_s).constData(), QFile::encodeName(at).constData()) == 0;
    }

    static bool recorded(const QString &folder, double seconds)
    {
        const qint64 wanted = kPcmWavHeaderBytes + qint64(seconds * kBytesPerSecond);
        return QTest::qWaitFor([&] { return QFileInfo(QDir(folder).filePath(u"mic.wav"_s)).size() >= wanted; }, kWaitMs);
    }

    static bool hasLine(const Application &app, const QString &text)
    {
        return std::any_of(app.lines().cbegin(), app.lines().cend(), [&](const QString &line) { return line.contains(text); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_MEETING_CHILD").isEmpty(), "QUORVEL_MEETING_CHILD is not set");
    }

    void finishReachesOnlyTheUsersOwnFolder_data()
    {
        QTest::addColumn<Swap>("swapped");
        QTest::addColumn<bool>("mergeFails");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("the merge's removals and chmods, metadata.json") << Swap::meetingsBeforeStop << false << false;
        QTest::newRow("the same with the meeting's own folder swapped") << Swap::meetingBeforeStop << false << false;
        QTest::newRow("a failed merge's fallback rename") << Swap::meetingsBeforeStop << true << false;
        QTest::newRow("signed in: the transcription's and the upload's reads, transcript.txt")
            << Swap::meetingsBeforeStop << false << true;
        QTest::newRow("the next start's recovery: its lock, merge and writes") << Swap::meetingsDuringRecovery << false << false;
    }

    void finishReachesOnlyTheUsersOwnFolder()
    {
        QFETCH(Swap, swapped);
        QFETCH(bool, mergeFails);
        QFETCH(bool, signedIn);
        TestEnvironment environment;
        if (const QString why = OtherUser::unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString meetings = MeetingRecordingService::meetingsDirectory();
        std::optional<FakeCloudPeers> cloud;
        if (signedIn) {
            cloud.emplace();
            cloud->auth.addUser(kEmail, kPassword);
            cloud->backend.setBalanceUnits(50000);
            cloud->backend.setMeetingTranscript(kTranscript, {});
            QVERIFY(signIn());
        }
        if (swapped == Swap::meetingsDuringRecovery) {
            const QString unfinished = QDir(meetings).filePath(kUnfinishedID);
            QVERIFY(QDir().mkpath(unfinished));
            writeUnfinishedWav(QDir(unfinished).filePath(u"mic.wav"_s), kUnfinishedSeconds);
            writeUnfinishedWav(QDir(unfinished).filePath(u"system.wav"_s), 5);
        }

        const bool recovery = swapped == Swap::meetingsDuringRecovery;
        RunningApplication running(recovery || signedIn ? u"start-up"_s : u"meeting"_s, {}, Output::consoleAndLog);
        QVERIFY(running.isReady());
        Application &app = running.app();
        QString meetingID = kUnfinishedID;
        double recordedSeconds = kUnfinishedSeconds;
        if (recovery) {
            QTRY_VERIFY_WITH_TIMEOUT(app.said(u"[MeetingRecording] Merging: "_s), kWaitMs);
        } else {
            if (signedIn) {
                QTRY_VERIFY_WITH_TIMEOUT(hasLine(app, u"[STARTUP] Signed in with credits"_s), kWaitMs);
                app.process().write("start\n");
            }
            QTRY_VERIFY_WITH_TIMEOUT(app.said(u"started "_s), kWaitMs);
            meetingID = QFileInfo(app.lineStarting(u"started "_s)).fileName();
            recordedSeconds = 2.0;
            QVERIFY(recorded(QDir(meetings).filePath(meetingID), recordedSeconds));
        }

        // The other user's folder, ready before the swap so that nothing of ours can reach it first.
        const QString at = swapped == Swap::meetingBeforeStop ? QDir(meetings).filePath(meetingID) : meetings;
        const QString moved = at + u".moved"_s;
        const QString userFolder = swapped == Swap::meetingBeforeStop ? moved : QDir(moved).filePath(meetingID);
        PlantedLink planted(at + u".planted"_s, PlantedLink::Target::otherUsersFolder);
        QVERIFY(planted.unavailable.isEmpty());
        seedOtherUsersFolder(planted, swapped == Swap::meetingBeforeStop ? QString() : meetingID);
        const QStringList before = folderListing(planted.target);
        QVERIFY(swap(at, moved));

        if (recovery) {
            // The premise: the merge was still under way, its tracks not yet removed.
            QVERIFY(QFileInfo::exists(QDir(userFolder).filePath(u"mic.wav"_s)));
        } else {
            // The user's own file, gone from their folder: the merge fails and the microphone's WAV is kept.
            if (mergeFails)
                QVERIFY(QFile::remove(QDir(userFolder).filePath(u"system.wav"_s)));
            app.process().write("stop\n");
        }
        const QString audio = QDir(userFolder).filePath(u"recording.m4a"_s);
        if (signedIn) {
            // Transcribed, "transcript.txt" written, then the audio and the row stored.
            QTRY_VERIFY_WITH_TIMEOUT(!cloud->hosted.objectNames().isEmpty() && !cloud->hosted.rows(u"meetings"_s).isEmpty(),
                                     kWaitMs);
        } else {
            // Kept on this computer.
            const int boundMs = recovery ? kRecoveryWaitMs : kWaitMs;
            QTRY_VERIFY_WITH_TIMEOUT(app.said(u"local "_s), boundMs);
        }
        QVERIFY(app.quitsCleanly());

        QCOMPARE(folderListing(planted.target).join(u'\n'), before.join(u'\n'));
        // The tab names where the user's audio is.
        if (!signedIn)
            QCOMPARE(QFileInfo(app.lineStarting(u"local "_s)).canonicalFilePath(), QFileInfo(audio).canonicalFilePath());

        // The user's audio, in their own folder, for them alone.
        QStringList expected{u"metadata.json"_s, u"recording.m4a"_s};
        if (signedIn)
            expected.append(u"transcript.txt"_s);
        QCOMPARE(QDir(userFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        QCOMPARE(modeOf(userFolder), 0700u);
        for (const QString &name : std::as_const(expected))
            QCOMPARE(modeOf(QDir(userFolder).filePath(name)), 0600u);
        const QJsonObject metadata = QJsonDocument::fromJson(readAll(QDir(userFolder).filePath(u"metadata.json"_s))).object();
        QCOMPARE(metadata.value(u"meeting_id"_s).toString(), meetingID);
        if (mergeFails) {
            const QByteArray wav = readAll(audio);
            QVERIFY(parsePcmWav(wav.left(kPcmWavHeaderBytes)));
            QVERIFY(wav.size() >= kPcmWavHeaderBytes + qint64(recordedSeconds * kBytesPerSecond));
        } else if (recovery) {
            const std::optional<double> seconds = FfmpegAudioMerger().durationOf(audio);
            QVERIFY(seconds);
            QVERIFY2(std::abs(*seconds - recordedSeconds) < 1.0, qPrintable(u"%1 s"_s.arg(*seconds)));
        } else {
            const std::optional<DecodedAudio> decoded = decodeAudio(audio);
            QVERIFY(decoded && decoded->rate > 0);
            const double seconds = double(decoded->sampleCount) / decoded->rate;
            QVERIFY2(seconds >= recordedSeconds - 0.2, qPrintable(u"%1 s"_s.arg(seconds)));
        }
        if (signedIn) {
            QCOMPARE(QString::fromUtf8(readAll(QDir(userFolder).filePath(u"transcript.txt"_s))), kTranscript);
            // What the backend transcribed and the storage keeps is the user's own recording.
            const QList<FakeHttpServer::Request> sent = cloud->backend.requests(u"/meeting-transcribe"_s);
            QCOMPARE(sent.size(), 1);
            QVERIFY(sent.first().part(u"audio"_s));
            QVERIFY(sent.first().part(u"audio"_s)->content == readAll(audio));
            const QStringList stored = cloud->hosted.objectNames();
            QCOMPARE(stored.size(), 1);
            QVERIFY(cloud->hosted.object(stored.first()) == readAll(audio));
        }
    }
};

QTEST_MAIN(MeetingFolderSwapDesktopTest)
#include "MeetingFolderSwapDesktop.moc"
