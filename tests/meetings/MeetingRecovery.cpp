// The start-up recovery of meetings an earlier process left unfinished: which folders it takes (killed,
// quit, stopped on a full disk, a broken "metadata.json") and which it leaves (finished, locked by a
// recording, no audio), and what a recovered folder holds afterwards. Its lock is met as it is left: naming
// processes that live under the application's name but record nothing, or held by a process that records.
#include "meetings/MeetingRecovery.h"

#include "meetings/MeetingFolder.h"
#include "platform/audio/WavFormat.h"

#include "ConsoleCapture.h"
#include "LockHolders.h"
#include "SmallDisk.h"
#include "FakeMeetingAudio.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What a meeting's lock file names (a lock file left by a killed recording, in QLockFile's layout, which
// Qt reads as alive when that process lives under the name written), or who holds the lock.
enum class LockHolder {
    Invalid,
    namesLiveQuorvel,     // names another process named "quorvel" that records nothing
    namesThisProcess,     // names this test's own process
    namesQuorvelsThread,  // names a second thread of such a process
    heldByRecording,      // another process holds the lock as a recording takes it
    heldThroughQLockFile, // another process holds it through QLockFile, as an older Quorvel's recording did
};

const QString kOlder = u"11111111-1111-4111-8111-111111111111"_s;
const QString kNewer = u"22222222-2222-4222-8222-222222222222"_s;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// A WAV as a killed process leaves it: the provisional header (sizes 0), then `samples` 16-bit samples and
// `extraBytes` of a sample cut in half.
void writeUnfinishedWav(const QString &path, int samples, int extraBytes = 0, const QDateTime &modified = {})
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pcmWavHeader(16000, 1, 16, 0));
    file.write(QByteArray(samples * 2 + extraBytes, '\x11'));
    QVERIFY(file.flush());
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// What a folder holds, by name: a regular file's bytes, or what else stands there (a link with its target,
// a FIFO), never read through.
QMap<QString, QByteArray> folderState(const QString &folder)
{
    QMap<QString, QByteArray> state;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(name);
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        if (S_ISLNK(status.st_mode))
            state.insert(name, "link to " + QFile::encodeName(QFile::symLinkTarget(path)));
        else if (S_ISFIFO(status.st_mode))
            state.insert(name, "fifo");
        else if (S_ISREG(status.st_mode))
            // A large (sparse) file by its size and time: reading it would take seconds.
            state.insert(name, (status.st_size > 1024 * 1024 ? QByteArray::number(qint64(status.st_size)) + " bytes at "
                                        + QByteArray::number(qint64(status.st_mtim.tv_sec)) + "." + QByteArray::number(qint64(status.st_mtim.tv_nsec))
                                                             : readFile(path))
                                   + " mode " + QByteArray::number(status.st_mode & 0777, 8) + " uid "
                                   + QByteArray::number(status.st_uid));
        else
            state.insert(name, "other");
    }
    return state;
}

} // namespace

Q_DECLARE_METATYPE(LockHolder)

class MeetingRecoveryTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_environment;
    FakeAudioMerger m_merger;

    static QString directory() { return QDir(MeetingRecordingService::meetingsDirectory()).path(); }
    static QString folder(const QString &id) { return QDir(directory()).filePath(id); }
    static QString fileIn(const QString &id, const QString &name) { return QDir(folder(id)).filePath(name); }

private Q_SLOTS:
    void init()
    {
        m_environment.emplace();
        m_merger.failWith(std::nullopt);
        QVERIFY(QDir().mkpath(folder(kOlder)) && QDir().mkpath(folder(kNewer)));
    }
    void cleanup() { m_environment.reset(); }

    // Two meetings cut off by a kill: both come back oldest first, with their headers true to their lengths,
    // merged, described and without their WAVs.
    void killedMeetingsAreMergedOldestFirst()
    {
        ConsoleCapture console;
        const QDateTime newerEnd = QDateTime(QDate(2026, 3, 2), QTime(10, 0, 5), Qt::UTC);
        const QDateTime olderEnd = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 3), Qt::UTC);
        writeUnfinishedWav(fileIn(kNewer, u"mic.wav"_s), 80000, 0, newerEnd); // 5 s
        writeUnfinishedWav(fileIn(kNewer, u"system.wav"_s), 32000, 1);
        writeUnfinishedWav(fileIn(kOlder, u"mic.wav"_s), 16000, 1, olderEnd); // 1 s and half a sample
        writeUnfinishedWav(fileIn(kOlder, u"system.wav"_s), 48000);           // 3 s
        // Folders an earlier version left open to others.
        const QStringList folders{QFileInfo(directory()).path(), directory(), folder(kOlder), folder(kNewer)};
        for (const QString &path : folders)
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7755)));

        const QList<MeetingRecovery::RecoveredMeeting> recovered =
            MeetingRecovery::recoverAll(directory(), &m_merger);
        QCOMPARE(recovered.size(), 2);
        QCOMPARE(recovered.at(0).result.meetingID, kOlder);
        QCOMPARE(recovered.at(1).result.meetingID, kNewer);
        QCOMPARE(recovered.at(0).result.duration, 3.0); // the longer track
        QCOMPARE(recovered.at(1).result.duration, 5.0);
        QCOMPARE(recovered.at(0).startedAt, olderEnd.addSecs(-1)); // the microphone's end less its length
        QCOMPARE(recovered.at(1).startedAt, newerEnd.addSecs(-5));
        QCOMPARE(recovered.at(0).result.audioURL, fileIn(kOlder, u"recording.m4a"_s));

        for (const QString &id : {kOlder, kNewer})
            QCOMPARE(folderEntries(folder(id)), (QStringList{u"metadata.json"_s, u"recording.m4a"_s}));
        // The merge read repaired headers: each track's data as long as its whole samples.
        const QByteArray merged = readFile(fileIn(kOlder, u"recording.m4a"_s)).mid(qsizetype(strlen(FakeAudioMerger::kMergedMagic)));
        const std::optional<PcmWav> mic = parsePcmWav(merged.left(kPcmWavHeaderBytes + 32000));
        QVERIFY(mic);
        QCOMPARE(mic->samples.size(), 32000);
        QCOMPARE(merged.mid(4, 4), pcmWavHeader(16000, 1, 16, 32000).mid(4, 4));

        const QJsonObject metadata = QJsonDocument::fromJson(readFile(fileIn(kOlder, u"metadata.json"_s))).object();
        QCOMPARE(metadata.value(u"meeting_id"_s).toString(), kOlder);
        QCOMPARE(metadata.value(u"status"_s).toString(), u"pending_transcript"_s);
        QCOMPARE(metadata.value(u"started_at"_s).toString(), u"2026-03-01T09:00:02Z"_s);
        QCOMPARE(metadata.value(u"duration_s"_s).toDouble(), 3.0);
        QVERIFY(console.lines().contains(u"[MeetingRecording] Recovered: "_s + kOlder + u" (3.0s)"_s));
        QVERIFY(console.lines().contains(u"[MeetingRecording] Recovered: "_s + kNewer + u" (5.0s)"_s));
        for (const QString &path : folders) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
            QCOMPARE(status.st_mode & 0777, 0700u);
        }
    }

    void whatIsTakenAndWhatIsLeft_data()
    {
        QTest::addColumn<QStringList>("files");       // what the folder of kOlder holds
        QTest::addColumn<bool>("recovered");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("line");
        const QStringList finished{u"metadata.json"_s, u"recording.m4a"_s};
        QTest::newRow("only the system track") << QStringList{u"system.wav"_s} << true << finished << QString();
        QTest::newRow("a metadata file cut to nothing")
            << QStringList{u"mic.wav"_s, u"system.wav"_s, u"metadata.json:"_s} << true << finished << QString();
        QTest::newRow("stopped on a full disk, merge failed, fallback kept")
            << QStringList{u"recording.m4a:wav"_s, u"system.wav"_s} << true << finished << QString();
        QTest::newRow("merged, killed before its metadata was written")
            << QStringList{u"recording.m4a:merged"_s} << true << finished << QString();
        QTest::newRow("finished") << QStringList{u"recording.m4a:m4a"_s, u"metadata.json:{}"_s} << false
                                  << finished << QString();
        QTest::newRow("finished after a failed merge")
            << QStringList{u"recording.m4a:wav"_s, u"system.wav"_s, u"metadata.json:{}"_s} << false
            << QStringList{u"metadata.json"_s, u"recording.m4a"_s, u"system.wav"_s} << QString();
        QTest::newRow("no audio at all")
            << QStringList{u"metadata.json:"_s, u"transcript.txt:words"_s} << false
            << QStringList{u"metadata.json"_s, u"transcript.txt"_s}
            << u"[MeetingRecording] Left as it is, no audio to recover: "_s;
    }

    void whatIsTakenAndWhatIsLeft()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, recovered);
        QFETCH(QStringList, after);
        QFETCH(QString, line);
        ConsoleCapture console;
        for (const QString &entry : std::as_const(files)) {
            const QString name = entry.section(u':', 0, 0);
            const QString content = entry.section(u':', 1);
            if (name.endsWith(u".wav"_s) || content == u"wav"_s) {
                writeUnfinishedWav(fileIn(kOlder, name), 8000);
                continue;
            }
            QFile file(fileIn(kOlder, name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (content == u"merged"_s) // as the merger writes it: half a second, the system track empty
                file.write(FakeAudioMerger::kMergedMagic + pcmWavHeader(16000, 1, 16, 16000) + QByteArray(16000, '\x11')
                           + pcmWavHeader(16000, 1, 16, 0));
            else
                file.write(content == u"m4a"_s ? QByteArray("....ftypM4A ") : content.toUtf8());
        }
        const QList<MeetingRecovery::RecoveredMeeting> result = MeetingRecovery::recoverAll(directory(), &m_merger);
        QCOMPARE(result.size(), recovered ? 1 : 0);
        QCOMPARE(folderEntries(folder(kOlder)), after);
        if (recovered) {
            QVERIFY(readFile(fileIn(kOlder, u"recording.m4a"_s)).startsWith(FakeAudioMerger::kMergedMagic));
            QCOMPARE(result.first().result.duration, 0.5);
            QVERIFY(QJsonDocument::fromJson(readFile(fileIn(kOlder, u"metadata.json"_s))).isObject());
        }
        if (!line.isEmpty())
            QVERIFY(console.lines().contains(line + folder(kOlder)));
    }

    // A folder whose recording still runs (its lock held) is not touched, nor is one whose merge finds no
    // room: its WAVs stay for the next start.
    void lockedOrFullFoldersStayAsTheyAre()
    {
        ConsoleCapture console;
        writeUnfinishedWav(fileIn(kOlder, u"mic.wav"_s), 8000);
        writeUnfinishedWav(fileIn(kOlder, u"system.wav"_s), 8000);
        QLockFile lock(fileIn(kOlder, MeetingFolder::lockFileName));
        QVERIFY(lock.tryLock(0));
        const int merges = m_merger.mergeCount();
        QVERIFY(MeetingRecovery::recoverAll(directory(), &m_merger).isEmpty());
        QCOMPARE(m_merger.mergeCount(), merges);
        QCOMPARE(folderEntries(folder(kOlder)), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        // Held in this very process: the recovery is kept back all the same, and says by whom.
        QVERIFY(console.lines().contains(u"[MeetingRecording] Left as it is, process %1 records it: "_s.arg(::getpid())
                                         + folder(kOlder)));
        lock.unlock();

        m_merger.failWith(u"No space left on device"_s);
        QVERIFY(MeetingRecovery::recoverAll(directory(), &m_merger).isEmpty());
        QCOMPARE(folderEntries(folder(kOlder)), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
        QVERIFY(console.lines().contains(u"[MeetingRecording] Could not recover "_s + kOlder
                                         + u": Not enough space to finish the meeting recording: No space left on device"_s));
        m_merger.failWith(std::nullopt);
        QCOMPARE(MeetingRecovery::recoverAll(directory(), &m_merger).size(), 1);
    }

    void onlyAHeldLockKeepsAMeetingBack_data()
    {
        QTest::addColumn<LockHolder>("holder");
        QTest::addColumn<bool>("recovered");
        QTest::newRow("named: a live quorvel that records nothing") << LockHolder::namesLiveQuorvel << true;
        QTest::newRow("named: this process") << LockHolder::namesThisProcess << true;
        QTest::newRow("named: a thread of a live quorvel") << LockHolder::namesQuorvelsThread << true;
        QTest::newRow("held: a recording in another process") << LockHolder::heldByRecording << false;
        QTest::newRow("held: an older Quorvel's QLockFile") << LockHolder::heldThroughQLockFile << false;
    }

    // A killed recording's lock file may name a process id that has come round to a live process under the
    // application's name: the meeting is recovered all the same. Only a lock a live process holds keeps it
    // back, with a line that names that process, and the folder stays exactly as it was.
    void onlyAHeldLockKeepsAMeetingBack()
    {
        QFETCH(LockHolder, holder);
        QFETCH(bool, recovered);
        ConsoleCapture console;
        writeUnfinishedWav(fileIn(kOlder, u"mic.wav"_s), 8000);
        writeUnfinishedWav(fileIn(kOlder, u"system.wav"_s), 8000);
        const QString programs = m_environment->path(u"bin"_s);
        QVERIFY(QDir().mkpath(programs));
        std::optional<NamedQuorvel> other;
        qint64 named = ::getpid();
        if (holder == LockHolder::namesLiveQuorvel || holder == LockHolder::namesQuorvelsThread) {
            other.emplace(programs, QStringList{u"idle"_s});
            const QStringList said = other->line().split(u' ');
            QVERIFY2(said.size() == 4 && said.at(0) == u"pid"_s, qPrintable(said.join(u' ')));
            named = said.at(holder == LockHolder::namesLiveQuorvel ? 1 : 3).toLongLong();
            QVERIFY(named != ::getpid());
        } else if (holder != LockHolder::namesThisProcess) {
            other.emplace(programs, QStringList{holder == LockHolder::heldByRecording ? u"hold"_s : u"qlockfile"_s,
                                                folder(kOlder)});
            const QString said = other->line();
            QVERIFY2(said.startsWith(u"held "_s), qPrintable(said));
            named = said.mid(5).toLongLong();
        }
        if (recovered) {
            QFile lockFile(fileIn(kOlder, MeetingFolder::lockFileName));
            QVERIFY(lockFile.open(QIODevice::WriteOnly));
            QVERIFY(lockFile.write(qLockFileRecord(named)) > 0);
        }
        const QMap<QString, QByteArray> before = folderState(folder(kOlder));
        const int merges = m_merger.mergeCount();

        const QList<MeetingRecovery::RecoveredMeeting> result = MeetingRecovery::recoverAll(directory(), &m_merger);
        if (recovered) {
            QCOMPARE(result.size(), 1);
            QCOMPARE(result.first().result.meetingID, kOlder);
            QCOMPARE(QDir(folder(kOlder)).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                     (QStringList{u"metadata.json"_s, u"recording.m4a"_s})); // its lock file gone with the lock
            return;
        }
        QVERIFY(result.isEmpty());
        QCOMPARE(m_merger.mergeCount(), merges);
        QCOMPARE(folderState(folder(kOlder)), before);
        const QString line = u"[MeetingRecording] Left as it is, process %1 records it: "_s.arg(named) + folder(kOlder);
        QVERIFY2(console.lines().contains(line), qPrintable(console.lines().join(u'\n')));
    }

    // A lock that cannot be had for another reason than a holder (here a disk that became read-only) leaves
    // the meeting with a line that says why.
    void lockThatCannotBeTakenIsSaid()
    {
        SmallDisk disk(directory(), 1024 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.failure()));
        ConsoleCapture console;
        QVERIFY(QDir().mkpath(folder(kOlder)));
        QVERIFY(QFile::setPermissions(folder(kOlder), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        writeUnfinishedWav(fileIn(kOlder, u"mic.wav"_s), 8000);
        writeUnfinishedWav(fileIn(kOlder, u"system.wav"_s), 8000);
        QCOMPARE(::mount(nullptr, QFile::encodeName(directory()).constData(), nullptr,
                         MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
                 0);
        QVERIFY(MeetingRecovery::recoverAll(directory(), &m_merger).isEmpty());
        const QString line = u"[MeetingRecording] Left as it is, its lock cannot be taken: .recording.lock: "_s
                             + QString::fromLocal8Bit(std::strerror(EROFS)) + u": "_s + folder(kOlder);
        QVERIFY2(console.lines().contains(line), qPrintable(console.lines().join(u'\n')));
    }

    // What recovery finds may be a trap: a FIFO would block its open or read, a link would lead its writes
    // into another file. Such a meeting is left exactly as it is (and what its links point at), with one
    // line in the log, and the other meeting is recovered all the same.
    void foundFilesAreNeverFollowedNorBlockOn_data()
    {
        QTest::addColumn<QString>("trap");
        QTest::addColumn<QString>("line"); // before ": <folder>"
        QTest::newRow("metadata.json a FIFO") << u"fifo:metadata.json"_s << u"metadata.json is not a regular file"_s;
        QTest::newRow("mic.wav a FIFO") << u"fifo:mic.wav"_s << u"mic.wav is not a regular file"_s;
        QTest::newRow("mic.wav a link to a WAV elsewhere") << u"link:mic.wav"_s << u"mic.wav is a link"_s;
        QTest::newRow("system.wav a link to a WAV elsewhere") << u"link:system.wav"_s << u"system.wav is a link"_s;
        QTest::newRow("the meeting folder a link") << u"link:"_s << u"the folder is a link"_s;
        QTest::newRow("mic.wav another user's") << u"owner:mic.wav"_s << u"mic.wav is owned by user 65534"_s;
        QTest::newRow("mic.wav of 3 bytes") << u"bytes:mic.wav:RIF"_s << u"mic.wav is not a 16 kHz mono 16-bit WAV"_s;
        QTest::newRow("mic.wav a 44.1 kHz stereo WAV")
            << u"stereo:mic.wav"_s << u"mic.wav is not a 16 kHz mono 16-bit WAV"_s;
        QTest::newRow("mic.wav sparse, 3 GB") << u"sparse:mic.wav"_s << u"mic.wav is sparse"_s;
    }

    void foundFilesAreNeverFollowedNorBlockOn()
    {
        QFETCH(QString, trap);
        QFETCH(QString, line);
        ConsoleCapture console;
        const QString kind = trap.section(u':', 0, 0);
        const QString name = trap.section(u':', 1, 1);
        // Elsewhere: the user's own files, which recovery must leave byte for byte.
        const QString elsewhere = m_environment->path(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(elsewhere));
        writeUnfinishedWav(QDir(elsewhere).filePath(u"mic.wav"_s), 8000);
        writeUnfinishedWav(QDir(elsewhere).filePath(u"system.wav"_s), 8000);
        QFile music(QDir(elsewhere).filePath(u"music.wav"_s));
        QVERIFY(music.open(QIODevice::WriteOnly));
        music.write(pcmWavHeader(44100, 2, 16, 4000) + QByteArray(4000, '\x22'));
        music.close();

        writeUnfinishedWav(fileIn(kOlder, u"mic.wav"_s), 8000);
        writeUnfinishedWav(fileIn(kOlder, u"system.wav"_s), 8000);
        writeUnfinishedWav(fileIn(kNewer, u"mic.wav"_s), 8000);
        const QString path = fileIn(kOlder, name);
        if (kind == u"fifo") {
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"link" && name.isEmpty()) {
            QVERIFY(QDir(folder(kOlder)).removeRecursively());
            QVERIFY(QFile::link(elsewhere, folder(kOlder)));
        } else if (kind == u"link") {
            QFile::remove(path);
            QVERIFY(QFile::link(QDir(elsewhere).filePath(u"music.wav"_s), path));
        } else if (kind == u"owner") {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        } else if (kind == u"bytes") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(trap.section(u':', 2).toUtf8());
        } else if (kind == u"stereo") {
            QFile::remove(path);
            QVERIFY(QFile::copy(QDir(elsewhere).filePath(u"music.wav"_s), path));
        } else if (kind == u"sparse") {
            QCOMPARE(::truncate(QFile::encodeName(path).constData(), 3'000'000'000LL), 0);
        }
        const QMap<QString, QByteArray> trapBefore = folderState(folder(kOlder));
        const QMap<QString, QByteArray> elsewhereBefore = folderState(elsewhere);

        const QList<MeetingRecovery::RecoveredMeeting> recovered = MeetingRecovery::recoverAll(directory(), &m_merger);
        QCOMPARE(recovered.size(), 1);
        QCOMPARE(recovered.first().result.meetingID, kNewer);
        QCOMPARE(folderState(folder(kOlder)), trapBefore);
        QCOMPARE(folderState(elsewhere), elsewhereBefore);
        const QString expected = u"[MeetingRecording] Left as it is, "_s + line;
        const QStringList lines = console.lines().filter(expected);
        QVERIFY2(lines.size() == 1 && lines.first().endsWith(u": "_s + folder(kOlder)), qPrintable(console.lines().join(u'\n')));
    }
};

QTEST_MAIN(MeetingRecoveryTest)
#include "MeetingRecovery.moc"
