// Quitting (SIGTERM as at log-out, or the Quit action) while a dictation is being transcribed, on both roads:
// the offline road through the application as main() wires it with its speech engine held back
// (tests/app/MeetingFaultChild.cpp, on a PulseAudio server of the test's own that plays speech), and the cloud
// road through the real binary, signed in, while the loopback backend holds its answer. The application
// ends at once and in order, the recording is in the Workbench's store with its bytes as recorded and a note
// that it was not transcribed, nothing is left in the temporary folder, and the next start shows it once. A
// kill -9 keeps nothing at the time: the next start takes in what it left.
// Only the processes the test started are ever ended, by their PIDs.
#include "state/AppState.h"
#include "workbench/WorkbenchState.h"
#include "workbench/WorkbenchStore.h"

#include "MeetingChild.h"
#include "RunningQuorvel.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the recording must hold before it is stopped: enough to be a dictation.
constexpr double kSecondsRecorded = 1.4;
// How much of the application's log a failure shows: QtTest cuts a failure's message at 1024 bytes, and the
// end of the log is what tells.
constexpr qsizetype kLogTail = 900;

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The dictation recordings in `folder`, newest last.
QStringList recordingsIn(const QString &folder)
{
    return QDir(folder).entryList({u"dictation_*.wav"_s}, QDir::Files, QDir::Time | QDir::Reversed);
}

// How the application ends while the dictation is transcribed.
enum class Ending { Invalid, Signal, QuitAction, Kill };

// What the store in `folder` holds: exactly one recording, not transcribed, holding `recording`.
void checkKept(const QString &folder, const QByteArray &recording, const QString &note)
{
    const QList<WorkbenchRecordingData> stored = WorkbenchStore(folder).loadRecordings();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().notes, note);
    QVERIFY(stored.first().sttResults.isEmpty());
    QCOMPARE(contentsOf(stored.first().audioPath), recording);
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class QuitDuringDictationDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_MEETING_CHILD").isEmpty(), "QUORVEL_MEETING_CHILD is not set");
        QVERIFY2(!qEnvironmentVariable("QUORVEL_BINARY").isEmpty(), "QUORVEL_BINARY is not set");
    }

    void offlineRoad_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("early");
        QTest::newRow("SIGTERM, the Workbench made") << Ending::Signal << false;
        QTest::newRow("Quit, before the start-up made the Workbench") << Ending::QuitAction << true;
        // Nothing can keep it then: the next start takes in what the killed one left.
        QTest::newRow("kill -9") << Ending::Kill << false;
    }

    void offlineRoad()
    {
        QFETCH(Ending, ending);
        QFETCH(bool, early);
        using namespace MeetingChild;
        TestEnvironment environment;
        const QString runtime = environment.path(u"runtime/quorvel"_s);
        QString recordingPath;
        QByteArray recording;
        {
            RunningApplication running(u"transcribing"_s, early ? QStringList{u"early"_s} : QStringList{});
            QVERIFY(running.isReady());
            Application &app = running.app();
            QTRY_VERIFY_WITH_TIMEOUT(app.lines().contains(u"status recording"_s), kWaitMs);
            QVERIFY(app.said(u"workbench "_s) != early);
            const qint64 enough = 44 + qint64(kSecondsRecorded * 32000);
            QTRY_VERIFY_WITH_TIMEOUT(!recordingsIn(runtime).isEmpty()
                                         && QFileInfo(QDir(runtime).filePath(recordingsIn(runtime).constLast())).size() >= enough,
                                     kWaitMs);
            app.process().write("release\n");
            QTRY_VERIFY_WITH_TIMEOUT(app.lines().contains(u"status transcribing"_s), kWaitMs);
            QCOMPARE(recordingsIn(runtime).size(), 1);
            recordingPath = QDir(runtime).filePath(recordingsIn(runtime).first());
            recording = contentsOf(recordingPath); // complete once the status says transcribing
            QVERIFY(recording.size() >= enough);

            if (ending == Ending::Kill) {
                app.process().kill();
                QVERIFY(app.process().waitForFinished(kWaitMs));
            } else {
                QVERIFY(app.quitsCleanly(ending == Ending::Signal));
                qInfo("quit in %lld ms (load %s)", app.quitMs(), qPrintable(loadAverage()));
            }
        }
        const QString note = ending == Ending::Kill ? WorkbenchState::kLeftoverDictationNote : AppState::kQuitWhileTranscribingNote;
        if (ending == Ending::Kill) {
            QVERIFY(QFileInfo::exists(recordingPath));
        } else {
            QVERIFY(!QFileInfo::exists(recordingPath));
            checkKept(WorkbenchStore::defaultRootFolder(), recording, note);
        }

        // The next start shows it, once.
        RunningApplication next(u"start-up"_s);
        QVERIFY(next.isReady());
        QTRY_VERIFY_WITH_TIMEOUT(next.app().said(u"workbench "_s), kWaitMs);
        QCOMPARE(next.app().lineStarting(u"workbench "_s), u"1"_s);
        QVERIFY(next.app().quitsCleanly());
        checkKept(WorkbenchStore::defaultRootFolder(), recording, note);
        QVERIFY(!QFileInfo::exists(recordingPath));
    }

    void cloudRoad_data()
    {
        QTest::addColumn<bool>("signal");
        QTest::newRow("SIGTERM") << true;
        QTest::newRow("Ctrl+Q in the main window") << false;
    }

    void cloudRoad()
    {
        QFETCH(bool, signal);
        // The binary's folders as a user has them (no test mode here), in a home of the test's own, the same
        // for every row: a session of the desktop is started once.
        QStandardPaths::setTestModeEnabled(false);
        if (!m_home) {
            m_home.emplace();
            for (const auto &[name, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
                const QString path = m_home->filePath(QString::fromLatin1(folder));
                QVERIFY(QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
                qputenv(name, QFile::encodeName(path));
            }
        }
        const QString store = m_home->filePath(u"data/Kestrin/Workbench"_s);
        QVERIFY(QDir(store).removeRecursively());
        const auto press = [] { QProcess::execute(u"xdotool"_s, {u"keydown"_s, u"Menu"_s}); };
        const auto release = [] { QProcess::execute(u"xdotool"_s, {u"keyup"_s, u"Menu"_s}); };

        QString recordingPath;
        QByteArray recording;
        {
            RunningQuorvel quorvel;
            FakeHttpServer::Response holding;
            holding.body = QByteArrayLiteral(R"({"raw_text":"hello world test"})");
            holding.pauseAfterBytes = 0;
            quorvel.cloud().backend.answerNext(u"/dictate"_s, holding);
            QVERIFY2(quorvel.start(), qPrintable(quorvel.log().right(kLogTail)));
            // The start-up goes on after the sign-in with the local model's load (none here: it fails), and until
            // that has ended the role key is heard but starts no recording. On a loaded machine it takes seconds.
            // No tap first to see that the key is heard: on X11 the key watch listens once it says so, and a tap
            // on a loaded machine can last the shortest dictation, which would then take the held answer.
            QVERIFY2(quorvel.waitFor([&] { return quorvel.log().contains(u"[LocalWhisper] LOAD FAILED"_s); }),
                     qPrintable(quorvel.log().right(kLogTail)));
            QVERIFY2(quorvel.holdRoleKey(press, release, kSecondsRecorded), qPrintable(quorvel.log().right(kLogTail)));
            QVERIFY2(quorvel.waitFor([&] { return quorvel.cloud().server.pausedTransfers() == 1; }),
                     qPrintable(quorvel.log().right(kLogTail)));
            const QStringList names = recordingsIn(RunningQuorvel::recordingFolder());
            QCOMPARE(names.size(), 1);
            recordingPath = QDir(RunningQuorvel::recordingFolder()).filePath(names.first());
            recording = contentsOf(recordingPath);
            QVERIFY(recording.size() >= 44 + qint64(kSecondsRecorded * 32000));

            QElapsedTimer quitting;
            quitting.start();
            if (signal) {
                quorvel.process().terminate();
            } else {
                // A window of that name can close between xdotool's search and its activation (BadWindow,
                // before any key is sent): then it searches again.
                QVERIFY(quorvel.waitFor([&] {
                    if (quorvel.process().state() == QProcess::NotRunning)
                        return true;
                    quitting.restart();
                    return QProcess::execute(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s,
                                                            u"^Quorvel$"_s, u"windowactivate"_s, u"--sync"_s, u"key"_s,
                                                            u"--clearmodifiers"_s, u"ctrl+q"_s})
                        == 0;
                }));
            }
            QVERIFY(quorvel.process().waitForFinished(MeetingChild::kQuitMs));
            qInfo("quit in %lld ms (load %s)", quitting.elapsed(), qPrintable(loadAverage()));
            QCOMPARE(quorvel.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(quorvel.process().exitCode(), 0);
        }
        QVERIFY(!QFileInfo::exists(recordingPath));
        checkKept(store, recording, AppState::kQuitWhileTranscribingNote);

        // The next start shows it, once.
        {
            RunningQuorvel next;
            QVERIFY2(next.start(), qPrintable(next.log().right(kLogTail)));
            QVERIFY2(next.waitFor([&] { return next.log().contains(u"[WORKBENCH] Loaded 1 previous recordings"_s); }),
                     qPrintable(next.log().right(kLogTail)));
        }
        checkKept(store, recording, AppState::kQuitWhileTranscribingNote);
    }

private:
    std::optional<QTemporaryDir> m_home; // of the cloud road's rows

    static QString loadAverage()
    {
        QFile file(u"/proc/loadavg"_s);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 0) : u"?"_s;
    }
};

QTEST_MAIN(QuitDuringDictationDesktopTest)
#include "QuitDuringDictationDesktop.moc"
