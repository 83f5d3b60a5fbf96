// The meeting operations of AppState on fakes: the recorder over a fake microphone, system audio and
// merger, and, for a signed-in user, the real account session, transcription client and meeting log
// talking to loopback fakes of the product and hosted backends.
#include "tests/state/MeetingHarness.h"

#include "FakeCloudPeers.h"
#include "FakeHttpServer.h"
#include "ConsoleCapture.h"
#include "FakeMeetingAudio.h"
#include "LogCapture.h"
#include "meetings/MeetingFolder.h"
#include "platform/audio/WavFormat.h"
#include "meetings/MeetingLogger.h"
#include "services/SupabaseManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using Result = MeetingRecordingService::RecordingResult;

namespace {
const QString kEmail = u"grace@example.com"_s;
const QString kPassword = u"hopper-1906"_s;
} // namespace

class MeetingOperationsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MeetingHarness> h;
    QString m_userId;

    [[nodiscard]] AppState &state() { return *h->state; }
    [[nodiscard]] FakeMicrophone &meetingMicrophone() { return *h->microphones.at(1); }

    void signIn()
    {
        QVERIFY(state().supabase().configure());
        QVERIFY(QCoro::waitFor(state().supabase().signIn(kEmail, kPassword)));
        QVERIFY(state().supabase().session());
    }

    std::optional<MeetingRecordingError> start() { return QCoro::waitFor(state().startMeetingRecording()); }
    std::optional<Result> stop() { return QCoro::waitFor(state().stopMeetingRecording()); }

    // Three seconds of a meeting: the microphone and the system audio each deliver 100 ms packets.
    void talk()
    {
        for (int i = 0; i < 30; ++i) {
            meetingMicrophone().deliverSamples(std::vector<float>(1600, 0.1f));
            QVERIFY(h->systemAudio.deliver({QByteArray(3200, '\x10'), {SampleFormat::S16, 1, 16000}, {}}));
            h->advance(100ms);
        }
    }

    [[nodiscard]] static QString folderOf(const Result &result) { return QFileInfo(result.audioURL).path(); }
    [[nodiscard]] bool transcriptionDone() const { return !h->state->isMeetingTranscribing(); }

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<MeetingHarness>();
        m_userId = h->cloud.auth.addUser(kEmail, kPassword);
    }

    void cleanup() { h.reset(); }

    void signedInMeetingIsTranscribedStoredAndListed()
    {
        signIn();
        QVERIFY(!start());
        QVERIFY(state().isMeetingRecording());
        QCOMPARE(state().meetingStartedAt(), std::optional(h->clock.now()));
        talk();
        const std::optional<Result> result = stop();
        QVERIFY(result);
        QVERIFY(!state().isMeetingRecording());
        QVERIFY(state().isMeetingTranscribing());
        QCOMPARE(result->duration, 3.0);

        QTRY_VERIFY_WITH_TIMEOUT(transcriptionDone(), 30000);
        QCOMPARE(state().meetingTranscriptText(), std::optional(u"Ada: Shall we start? Grace: Yes."_s));
        QVERIFY(!state().meetingTranscriptionError());
        // The transcript is written on the pool after the state says the transcription is done.
        QFile transcript(QDir(folderOf(*result)).filePath(u"transcript.txt"_s));
        QTRY_VERIFY_WITH_TIMEOUT(transcript.exists(), 30000);
        QVERIFY(transcript.open(QIODevice::ReadOnly));
        QCOMPARE(transcript.readAll(), QByteArray("Ada: Shall we start? Grace: Yes."));

        const auto sent = h->cloud.backend.requests(u"/meeting-transcribe"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().part(u"provider"_s)->content, QByteArray("assemblyai"));
        QVERIFY(sent.first().part(u"audio"_s)->content.startsWith(FakeAudioMerger::kMergedMagic));

        // The row, its segments and its audio reach the hosted backend; the list shows the meeting.
        QTRY_COMPARE_WITH_TIMEOUT(h->cloud.hosted.rows(u"meeting_segments"_s).size(), 2, 30000);
        const QJsonObject row = h->cloud.hosted.rows(u"meetings"_s).first();
        QCOMPARE(row.value(u"id"_s).toString(), result->meetingID);
        QCOMPARE(row.value(u"user_id"_s).toString(), m_userId);
        QCOMPARE(row.value(u"status"_s).toString(), u"completed"_s);
        QCOMPARE(row.value(u"started_at"_s).toString(), MeetingLogger::internetDateTime(*state().meetingStartedAt()));
        const QString object = u"meeting-audio/"_s + m_userId + u'/' + result->meetingID + u"/recording.m4a"_s;
        QVERIFY(h->cloud.hosted.object(object));
        QCOMPARE(row.value(u"audio_url"_s).toString(), h->cloud.server.baseUrlString() + u"/storage/v1/object/"_s + object);
        // The list may have been read before the row was stored; a reload finds it.
        QCoro::waitFor(state().loadMeetings());
        QCOMPARE(state().meetings().first().id, result->meetingID);
        QCOMPARE(state().meetings().first().transcriptText, std::optional(u"Ada: Shall we start? Grace: Yes."_s));
    }

    void meetingWithoutSessionStaysLocal()
    {
        QVERIFY(!start());
        talk();
        const std::optional<Result> result = stop();
        QVERIFY(result);
        QVERIFY(!state().isMeetingRecording());
        QVERIFY(!state().isMeetingTranscribing());
        QCOMPARE(QDir(folderOf(*result)).entryList(QDir::Files, QDir::Name),
                 (QStringList{u"metadata.json"_s, u"recording.m4a"_s}));
        QCOMPARE(h->cloud.server.requestCount(), 0);
        // The tab points at it until the next start, or until a sign-in.
        QCOMPARE(state().localMeetingAudio(), std::optional(result->audioURL));
        QVERIFY(!start());
        QVERIFY(!state().localMeetingAudio());
        QVERIFY(stop());
        QVERIFY(state().localMeetingAudio());
        signIn();
        QVERIFY(!state().localMeetingAudio());
    }

    // Signing out empties the list, the last transcript and its error before anything else shows.
    void signOutClearsTheMeetingState()
    {
        signIn();
        MeetingRecord kept;
        kept.id = u"kept"_s;
        state().setMeetings({kept});
        state().setMeetingTranscriptText(u"Grace: the budget is final."_s);
        state().setMeetingTranscriptionError(u"an earlier failure"_s);
        QCoro::waitFor(state().supabase().signOut());
        QVERIFY(!state().supabase().session());
        QVERIFY(state().meetings().isEmpty());
        QVERIFY(!state().meetingTranscriptText());
        QVERIFY(!state().meetingTranscriptionError());
    }

    // Grace's list is slow; Ada signs in meanwhile: Grace's answer, when it comes, is not shown to Ada.
    void aLateListOfTheFormerUserIsDropped()
    {
        h->cloud.auth.addUser(u"ada@example.com"_s, u"lovelace-1815"_s);
        signIn();
        const auto row = [](const QString &id) {
            return QJsonObject{{u"id"_s, id}, {u"status"_s, u"completed"_s}, {u"started_at"_s, u"2026-01-05T10:00:00Z"_s}};
        };
        FakeHttpServer::Response held;
        held.body = QJsonDocument(QJsonArray{row(u"grace-meeting"_s)}).toJson(QJsonDocument::Compact);
        held.pauseAfterBytes = 0;
        h->cloud.hosted.answerNext(u"/rest/v1/meetings"_s, held);
        bool graceLoadDone = false;
        QCoro::connect(state().loadMeetings(), this, [&] { graceLoadDone = true; });
        QTRY_COMPARE_WITH_TIMEOUT(h->cloud.server.pausedTransfers(), 1, 30000);

        QCoro::waitFor(state().supabase().signOut());
        QVERIFY(QCoro::waitFor(state().supabase().signIn(u"ada@example.com"_s, u"lovelace-1815"_s)));
        h->cloud.hosted.addRow(u"meetings"_s, row(u"ada-meeting"_s));
        QCoro::waitFor(state().loadMeetings());
        QCOMPARE(state().meetings().size(), 1);
        QCOMPARE(state().meetings().first().id, u"ada-meeting"_s);

        h->cloud.server.releasePausedTransfers();
        QTRY_VERIFY_WITH_TIMEOUT(graceLoadDone, 30000);
        QCOMPARE(state().meetings().size(), 1);
        QCOMPARE(state().meetings().first().id, u"ada-meeting"_s);
        QVERIFY(!state().isLoadingMeetings());
    }

    // The transcription outlasts the token the meeting was stopped with: the row, the segments and the
    // audio go with a token that is valid when they are sent, the same user's. When someone else signed in
    // meanwhile, their token is not used: the meeting stays its recorder's and goes with the token of the stop.
    void saveAfterALongTranscriptionUsesAFreshTokenOfTheSameUser_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("the same user") << false;
        QTest::newRow("another user signed in meanwhile") << true;
    }

    void saveAfterALongTranscriptionUsesAFreshTokenOfTheSameUser()
    {
        QFETCH(bool, otherUser);
        signIn();
        const QString stoppedWith = state().supabase().session()->accessToken;
        FakeHttpServer::Response slow;
        slow.body = QJsonDocument(QJsonObject{{u"transcript_text"_s, u"Long meeting."_s},
                                              {u"segments"_s, QJsonArray{}},
                                              {u"speakers"_s, QJsonArray{}}})
                        .toJson(QJsonDocument::Compact);
        slow.pauseAfterBytes = 0;
        h->cloud.backend.answerNext(u"/meeting-transcribe"_s, slow);
        QVERIFY(!start());
        talk();
        const std::optional<Result> result = stop();
        QVERIFY(result);
        QTRY_COMPARE_WITH_TIMEOUT(h->cloud.server.pausedTransfers(), 1, 30000);

        LogCapture log;
        QString expected = stoppedWith;
        if (otherUser) {
            const QString otherEmail = u"ada@example.com"_s;
            h->cloud.auth.addUser(otherEmail, kPassword);
            QCoro::waitFor(state().supabase().signOut());
            QVERIFY(QCoro::waitFor(state().supabase().signIn(otherEmail, kPassword)));
            QVERIFY(state().supabase().session()->accessToken != stoppedWith);
        } else {
            // Ten hours of transcription by the application's clock: the token of the stop has long expired.
            h->advance(10h);
            std::optional<QString> valid;
            valid = QCoro::waitFor(state().supabase().getFreshAccessToken());
            QVERIFY(valid && *valid != stoppedWith);
            expected = *valid;
        }
        h->cloud.hosted.acceptOnlyTokens({expected});
        h->cloud.server.releasePausedTransfers();

        QTRY_VERIFY_WITH_TIMEOUT(!h->cloud.hosted.rows(u"meetings"_s).isEmpty(), 30000);
        const QJsonObject row = h->cloud.hosted.rows(u"meetings"_s).first();
        QCOMPARE(row.value(u"id"_s).toString(), result->meetingID);
        QCOMPARE(row.value(u"user_id"_s).toString(), m_userId);
        QTRY_VERIFY_WITH_TIMEOUT(h->cloud.hosted.object(u"meeting-audio/"_s + m_userId + u'/' + result->meetingID
                                                        + u"/recording.m4a"_s),
                                 30000);
        if (otherUser)
            QVERIFY(log.texts().contains(u"Meeting "_s + result->meetingID
                                         + u" is saved with the token it was transcribed with: the account changed"_s));
    }

    // A meeting a killed process left behind comes back at start-up: signed in, it is transcribed and
    // stored; signed out, it is finished on this computer only.
    void recoveredMeetingIsTranscribedAndStored_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("signed out") << false;
    }
    void recoveredMeetingIsTranscribedAndStored()
    {
        QFETCH(bool, signedIn);
        if (signedIn)
            signIn();
        const QString id = u"33333333-3333-4333-8333-333333333333"_s;
        const QString folder = QDir(MeetingRecordingService::meetingsDirectory()).filePath(id);
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : {u"mic.wav"_s, u"system.wav"_s}) {
            QFile wav(QDir(folder).filePath(name));
            QVERIFY(wav.open(QIODevice::WriteOnly));
            wav.write(pcmWavHeader(16000, 1, 16, 0) + QByteArray(64000, '\x10'));
        }
        ConsoleCapture console;
        QCoro::waitFor(state().recoverMeetings());
        QVERIFY(console.lines().contains(u"[MeetingRecording] Recovered: "_s + id + u" (2.0s)"_s));
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(u"mic.wav"_s)));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(u"metadata.json"_s)));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(u"recording.m4a"_s)));
        if (!signedIn) {
            QCOMPARE(h->cloud.server.requestCount(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!h->cloud.hosted.rows(u"meetings"_s).isEmpty(), 30000);
        const QJsonObject row = h->cloud.hosted.rows(u"meetings"_s).first();
        QCOMPARE(row.value(u"id"_s).toString(), id);
        QCOMPARE(row.value(u"duration_s"_s).toDouble(), 2.0);
        QCOMPARE(state().meetingTranscriptText(), std::optional(u"Ada: Shall we start? Grace: Yes."_s));
    }

    // The disk fills under a meeting: it ends without a result, and the state says why.
    void meetingWhoseAudioCannotBeWrittenReportsIt()
    {
        QSignalSpy failed(&state(), &AppState::meetingRecordingFailed);
        h->merger.failWith(u"No space left on device"_s);
        QVERIFY(!start());
        talk();
        QVERIFY(!stop());
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().startsWith(u"Not enough space to finish the meeting recording"_s));
        QVERIFY(!state().isMeetingRecording());
        QVERIFY(!state().localMeetingAudio());
        QCOMPARE(h->cloud.server.requestCount(), 0);
    }

    void failedTranscriptionStillStoresTheMeeting()
    {
        signIn();
        h->cloud.backend.answerNext(u"/meeting-transcribe"_s, {500, "upstream timed out", u"text/plain"_s, {}, {}});
        QVERIFY(!start());
        const std::optional<Result> result = stop();
        QTRY_VERIFY_WITH_TIMEOUT(transcriptionDone() && !h->cloud.hosted.rows(u"meetings"_s).isEmpty(), 30000);
        QCOMPARE(state().meetingTranscriptionError(), std::optional(u"Server error (500): upstream timed out"_s));
        QVERIFY(!state().meetingTranscriptText());
        QVERIFY(!QFileInfo::exists(QDir(folderOf(*result)).filePath(u"transcript.txt"_s)));
        const QJsonObject row = h->cloud.hosted.rows(u"meetings"_s).first();
        QCOMPARE(row.value(u"status"_s).toString(), u"pending_transcript"_s);
        QVERIFY(!row.contains(u"transcript_text"_s));
    }

    void emptyTranscriptIsATranscript()
    {
        signIn();
        h->cloud.backend.setMeetingTranscript(QString(), {});
        QVERIFY(!start());
        const std::optional<Result> result = stop();
        QTRY_VERIFY_WITH_TIMEOUT(transcriptionDone(), 30000);
        QCOMPARE(state().meetingTranscriptText(), std::optional(QString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(folderOf(*result)).filePath(u"transcript.txt"_s)), 30000);
        QCOMPARE(QFileInfo(QDir(folderOf(*result)).filePath(u"transcript.txt"_s)).size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!h->cloud.hosted.rows(u"meetings"_s).isEmpty(), 30000);
    }

    // The capture fails mid-meeting: the meeting is finished and stored as after a stop, and the stop
    // that comes later finds nothing to do.
    void meetingEndedByACaptureFailureIsFinished()
    {
        signIn();
        QVERIFY(!start());
        talk();
        QVERIFY(h->systemAudio.fail(u"Connection terminated"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!state().isMeetingRecording(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!h->cloud.hosted.rows(u"meetings"_s).isEmpty(), 30000);
        QCOMPARE(h->cloud.hosted.rows(u"meetings"_s).first().value(u"status"_s).toString(), u"completed"_s);
        QVERIFY(!stop());
    }

    // A start while a meeting records, or while its start is under way (two quick clicks), returns no error and
    // changes nothing the state shows: the texts and the meeting's start time stay. That the captures start once
    // is the recorder's rule, tested with the recorder.
    void aStartWhileAMeetingIsUnderWayChangesNothing_data()
    {
        QTest::addColumn<bool>("together");
        QTest::newRow("while recording") << false;
        QTest::newRow("two quick starts") << true;
    }

    void aStartWhileAMeetingIsUnderWayChangesNothing()
    {
        QFETCH(bool, together);
        int finished = 0;
        std::optional<MeetingRecordingError> firstError, secondError;
        QCoro::connect(state().startMeetingRecording(), this, [&](auto error) { firstError = error; ++finished; });
        std::optional<QDateTime> startedAt;
        if (!together) {
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 30000);
            startedAt = state().meetingStartedAt();
            h->advance(1s);
        }
        state().setMeetingTranscriptText(u"from the last meeting"_s);
        QCoro::connect(state().startMeetingRecording(), this, [&](auto error) { secondError = error; ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 30000);
        QVERIFY(!firstError && !secondError);
        QVERIFY(state().isMeetingRecording());
        QCOMPARE(state().meetingTranscriptText(), std::optional(u"from the last meeting"_s));
        if (!together)
            QCOMPARE(state().meetingStartedAt(), startedAt);
    }

    void failedStartReportsAndLeavesTheTextsCleared()
    {
        state().setMeetingTranscriptText(u"earlier"_s);
        state().setMeetingTranscriptionError(u"earlier failure"_s);
        h->systemAudio.failNextStart({SystemAudioCapture::StartError::Kind::NoMonitorSource, u"No such entity"_s});
        const std::optional<MeetingRecordingError> error = start();
        QVERIFY(error);
        QCOMPARE(error->kind, MeetingRecordingError::Kind::noDisplay);
        QVERIFY(!state().isMeetingRecording());
        QVERIFY(!state().meetingTranscriptText());
        QVERIFY(!state().meetingTranscriptionError());
        QVERIFY(!start()); // and the next one starts
        QVERIFY(state().isMeetingRecording());
    }

    void stopWhileIdleChangesNothing()
    {
        QSignalSpy recording(&state(), &AppState::isMeetingRecordingChanged);
        QVERIFY(!stop());
        QCOMPARE(recording.count(), 0);
        QCOMPARE(h->merger.mergeCount(), 0);
    }

    void tokenWithoutUserIdStoresNothingButReloads()
    {
        signIn();
        LogCapture log;
        QVERIFY(!start());
        const std::optional<Result> result = QCoro::waitFor(h->state->meetingRecorder().stop());
        QCoro::waitFor(state().transcribeMeeting(*result, u"not-a-jwt"_s, h->clock.now()));
        QVERIFY(log.contains(u"Cannot extract user ID from JWT"_s));
        QVERIFY(h->cloud.hosted.rows(u"meetings"_s).isEmpty());
        QCOMPARE(h->cloud.server.requests(u"GET"_s, u"/rest/v1/meetings"_s).size(), 1);
    }

    void listWithoutSessionChangesNothing()
    {
        MeetingRecord kept;
        kept.id = u"kept"_s;
        state().setMeetings({kept});
        QSignalSpy loading(&state(), &AppState::isLoadingMeetingsChanged);
        QCoro::waitFor(state().loadMeetings());
        QCOMPARE(loading.count(), 0);
        QCOMPARE(state().meetings().size(), 1);
    }
};

QTEST_MAIN(MeetingOperationsTest)
#include "MeetingOperations.moc"
