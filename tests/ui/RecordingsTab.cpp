// The recordings tab's rules: the elapsed text and the level bar, the notice when no system audio can be
// recorded, the elapsed time of a meeting started from the tab, and the list reloaded on every showing.
#include "tests/state/MeetingHarness.h"

#include "services/SupabaseManager.h"
#include "ui/main/RecordingsModel.h"

#include "FakeCloudPeers.h"
#include "FakeHttpServer.h"
#include "FakeMeetingAudio.h"

#include "platform/audio/WavFormat.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class RecordingsTabTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MeetingHarness> h;

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<MeetingHarness>();
    }
    void cleanup() { h.reset(); }

    void elapsedText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0.0 << u"0:00"_s;
        QTest::newRow("65 ticks") << 65.0 << u"1:05"_s;
        QTest::newRow("a fraction truncates") << 59.9 << u"0:59"_s;
        QTest::newRow("last minute of the first hour") << 3599.0 << u"59:59"_s;
        QTest::newRow("an hour") << 3600.0 << u"1:00:00"_s;
        QTest::newRow("3725 ticks") << 3725.0 << u"1:02:05"_s;
    }
    void elapsedText()
    {
        QFETCH(double, seconds);
        QTEST(::elapsedText(seconds), "text");
    }

    void levelBar()
    {
        QCOMPARE(levelBarWidth(0.5), 100.0);
        QCOMPARE(levelBarWidth(0.0), 4.0);
        QCOMPARE(levelBarWidth(qQNaN()), 4.0);
    }

    // Started from the tab, the meeting's time runs one tick a second; Stop ends the count.
    void startedMeetingCountsItsTime()
    {
        RecordingsModel tab;
        tab.setAppState(h->state.get());
        QCoro::waitFor(tab.startMeeting());
        QVERIFY(h->state->isMeetingRecording());
        QVERIFY(tab.recordingError().isEmpty());
        h->clock.advance(65s);
        QCOMPARE(tab.elapsedTextNow(), u"1:05"_s);
        QCoro::waitFor(tab.stopMeeting());
        QVERIFY(!h->state->isMeetingRecording());
        h->clock.advance(10s);
        QCOMPARE(tab.elapsedTextNow(), u"1:05"_s);
    }

    // A start while one is under way starts nothing, and no count either; a meeting that ends by itself
    // ends its count.
    void onlyAStartThatStartedCounts()
    {
        RecordingsModel tab;
        tab.setAppState(h->state.get());
        bool firstDone = false;
        QCoro::connect(tab.startMeeting(), this, [&] { firstDone = true; });
        QCoro::waitFor(tab.startMeeting()); // the first is still starting
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 30000);
        h->clock.advance(3s);
        QCOMPARE(tab.elapsedTextNow(), u"0:03"_s);
        QCoro::waitFor(tab.startMeeting()); // recording: the count goes on
        h->clock.advance(2s);
        QCOMPARE(tab.elapsedTextNow(), u"0:05"_s);
        QVERIFY(h->systemAudio.fail(u"Connection terminated"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!h->state->isMeetingRecording(), 30000);
        h->clock.advance(5s);
        QCOMPARE(tab.elapsedTextNow(), u"0:05"_s);
    }

    // A meeting whose audio could not be written says so on the tab; a stop without a session points at the
    // kept audio, and "Show in Folder" hands it to the file manager.
    void writeErrorAndLocalMeetingNotice()
    {
        RecordingsModel tab;
        tab.setAppState(h->state.get());
        h->merger.failWith(u"No space left on device"_s);
        QCoro::waitFor(tab.startMeeting());
        QCoro::waitFor(tab.stopMeeting());
        QVERIFY(tab.recordingError().startsWith(u"Not enough space to finish the meeting recording"_s));
        QVERIFY(!tab.showsPermissionNotice());
        QVERIFY(!tab.showsLocalMeetingNotice());

        h->merger.failWith(std::nullopt);
        QCoro::waitFor(tab.startMeeting());
        QVERIFY(tab.recordingError().isEmpty());
        QVERIFY(!tab.showsLocalMeetingNotice());
        QCoro::waitFor(tab.stopMeeting());
        QVERIFY(tab.showsLocalMeetingNotice());
        tab.showLocalMeeting();
        QCOMPARE(h->desktop.shownFiles, QStringList{h->state->localMeetingAudioText()});
    }

    // A meeting that ends by itself says why above the usual notice, until the next start.
    void aMeetingThatEndsByItselfSaysWhy()
    {
        RecordingsModel tab;
        tab.setAppState(h->state.get());
        QCoro::waitFor(tab.startMeeting());
        QVERIFY(tab.stopNotice().isEmpty());
        QVERIFY(h->systemAudio.fail(u"Connection terminated"_s));
        QTRY_VERIFY_WITH_TIMEOUT(tab.showsLocalMeetingNotice(), 30000);
        QCOMPARE(tab.stopNotice(), u"Recording stopped: System audio error: Connection terminated"_s);
        QCOMPARE(tab.localMeetingText(), u"Saved on this computer. Sign in to transcribe your meetings."_s);

        QCoro::waitFor(tab.startMeeting());
        QVERIFY(tab.stopNotice().isEmpty());
        QCoro::waitFor(tab.stopMeeting());
        QVERIFY(tab.stopNotice().isEmpty());
    }

    // Meetings recovered at start-up without a session are shown as a meeting stopped signed out is: the
    // newest, and how many more.
    void meetingsRecoveredSignedOutAreShown_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << u"Saved on this computer. Sign in to transcribe your meetings."_s;
        QTest::newRow("three") << 3 << u"Saved on this computer, and 2 more. Sign in to transcribe your meetings."_s;
    }
    void meetingsRecoveredSignedOutAreShown()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        RecordingsModel tab;
        tab.setAppState(h->state.get());
        QString newest;
        for (int i = 0; i < count; ++i) {
            const QString folder =
                QDir(MeetingRecordingService::meetingsDirectory()).filePath(u"%1-3333-4333-8333-333333333333"_s.arg(i + 1, 8, 10, QChar(u'0')));
            QVERIFY(QDir().mkpath(folder));
            QFile wav(QDir(folder).filePath(u"mic.wav"_s));
            QVERIFY(wav.open(QIODevice::WriteOnly));
            wav.write(pcmWavHeader(16000, 1, 16, 0) + QByteArray(32000, '\x10'));
            QVERIFY(wav.setFileTime(QDateTime(QDate(2026, 3, 1 + i), QTime(9, 0), Qt::UTC), QFileDevice::FileModificationTime));
            newest = QDir(folder).filePath(u"recording.m4a"_s);
        }
        QVERIFY(!tab.showsLocalMeetingNotice());
        QCoro::waitFor(h->state->recoverMeetings());
        QVERIFY(tab.showsLocalMeetingNotice());
        QCOMPARE(h->state->localMeetingAudioText(), newest);
        QCOMPARE(tab.localMeetingText(), text);
        tab.showLocalMeeting();
        QCOMPARE(h->desktop.shownFiles, QStringList{newest});
    }

    // No monitor of the default output: the notice explains the sound server instead of a bare error.
    void missingSystemAudioShowsTheNotice()
    {
        RecordingsModel tab;
        tab.setAppState(h->state.get());
        h->systemAudio.failNextStart({SystemAudioCapture::StartError::Kind::NoMonitorSource, u"no monitor"_s});
        QCoro::waitFor(tab.startMeeting());
        QVERIFY(!h->state->isMeetingRecording());
        QVERIFY(tab.showsPermissionNotice());
        QVERIFY(!tab.recordingError().isEmpty());
        h->clock.advance(5s);
        QCOMPARE(tab.elapsedTextNow(), u"0:00"_s);

        h->systemAudio.failNextStart({SystemAudioCapture::StartError::Kind::Failed, u"Connection refused"_s});
        QCoro::waitFor(tab.startMeeting());
        QVERIFY(!tab.showsPermissionNotice());
        QVERIFY(!tab.recordingError().isEmpty());
    }

    // Each showing asks for the list again.
    void everyShowingReloadsTheMeetings()
    {
        const auto reads = [this] {
            int count = 0;
            for (const auto &request : h->cloud.server.requests())
                count += request.method == u"GET" && request.path == u"/rest/v1/meetings" ? 1 : 0;
            return count;
        };
        QVERIFY(h->state->supabase().configure());
        h->cloud.auth.addUser(u"ada@example.com"_s, u"pw"_s);
        QVERIFY(QCoro::waitFor(h->state->supabase().signIn(u"ada@example.com"_s, u"pw"_s)));
        for (int showing = 1; showing <= 2; ++showing) {
            RecordingsModel tab;
            tab.setAppState(h->state.get());
            tab.reload();
            QTRY_COMPARE_WITH_TIMEOUT(reads(), showing, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!h->state->isLoadingMeetings(), 30000);
        }
    }
};

QTEST_MAIN(RecordingsTabTest)
#include "RecordingsTab.moc"
