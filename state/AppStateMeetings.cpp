#include "state/AppState.h"

#include "core/AppVersion.h"
#include "core/Config.h"
#include "meetings/MeetingLogger.h"
#include "meetings/MeetingRecovery.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/OwnFolder.h"
#include "services/AudioConversion.h"
#include "services/SupabaseManager.h"

#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

// The save's two refusals are the meeting log's own lines.
QUORVEL_LOGGING_CATEGORY(lcMeetingSave, "MeetingLogger")

namespace {

const QString kMeetingProvider = u"assemblyai"_s;

// "transcript.txt" beside the meeting's audio, in the folder its recording was checked and written in
// (minutes ago: its path may lead elsewhere by now), replaced in one step. A failure is logged and goes no
// further: the transcript is shown and stored with the meeting all the same.
void writeTranscript(const MeetingRecordingService::RecordingResult &result, const QString &text)
{
    const std::optional<QString> error = result.folder
        ? writeOwnFileAtomically(*result.folder, u"transcript.txt"_s, text.toUtf8())
        : std::optional<QString>(u"its folder is not open"_s);
    if (error)
        qCCritical(lcMeetingSave, "Could not write transcript.txt for meeting %s: %s",
                   qUtf8Printable(result.meetingID), qUtf8Printable(*error));
}

// Runs detached: reads the audio on the pool, not on the GUI thread, and hands the meeting to the log.
QCoro::Task<> uploadMeeting(MeetingRecordingService::RecordingResult result, QString userId, QString baseUrl,
                            QString accessToken, QString publicKey,
                            std::optional<MeetingTranscriptionService::TranscriptionResult> transcription,
                            QDateTime startedAt)
{
    // Through the meeting folder's descriptor: the user's own audio, wherever its path leads by now.
    auto reading = onBackgroundPool([result] { return readWholeFile(result.audioThroughFolder()); });
    std::optional<QByteArray> audio;
    audio = co_await reading;
    const qint64 size = audio ? audio->size() : 0;
    co_await MeetingLogger::logMeeting(std::move(audio), userId, result.meetingID, baseUrl, accessToken, publicKey,
                                       size, std::move(transcription), startedAt, result.duration, appVersionString());
}

} // namespace

QCoro::Task<std::optional<MeetingRecordingError>> AppState::startMeetingRecording()
{
    // A start under way counts as recording: two quick clicks start one meeting.
    if (m_isMeetingRecording || m_meetingStartUnderWay)
        co_return std::nullopt;
    m_meetingStartUnderWay = true;
    setMeetingTranscriptText(std::nullopt);
    setMeetingTranscriptionError(std::nullopt);
    setLocalMeetingAudio(std::nullopt);
    setMeetingStopCause(std::nullopt);
    const QString meetingID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    const QPointer<AppState> self(this);
    std::optional<MeetingRecordingError> error;
    error = co_await m_meetingRecorder->start(meetingID);
    if (!self)
        co_return error;
    m_meetingStartUnderWay = false;
    if (error)
        co_return error;
    setMeetingRecording(true);
    setMeetingStartedAt(m_env.clock->now());
    co_return std::nullopt;
}

QCoro::Task<std::optional<MeetingRecordingService::RecordingResult>> AppState::stopMeetingRecording()
{
    if (!m_isMeetingRecording)
        co_return std::nullopt;
    const QPointer<AppState> self(this);
    std::optional<MeetingRecordingService::RecordingResult> result;
    result = co_await m_meetingRecorder->stop();
    if (!self)
        co_return result;
    // A meeting started while this one was merging keeps its flag.
    if (!m_meetingRecorder->isRecording())
        setMeetingRecording(false);
    const QDateTime startedAt = m_meetingStartedAt.value_or(m_env.clock->now());
    if (!result)
        co_return std::nullopt;
    finishMeeting(*result, startedAt);
    co_return result;
}

void AppState::handleMeetingStoppedOnItsOwn(const MeetingRecordingService::RecordingResult &result)
{
    // The recorder ended the meeting after a capture failure: it is finished as a stop would finish it,
    // and the tab says why it ended.
    setMeetingStopCause(result.stopCause);
    if (!m_meetingRecorder->isRecording())
        setMeetingRecording(false);
    finishMeeting(result, m_meetingStartedAt.value_or(m_env.clock->now()));
}

void AppState::handleMeetingRecordingFailed(const MeetingRecordingError &error)
{
    if (!m_meetingRecorder->isRecording())
        setMeetingRecording(false);
    qCCritical(lcMeetingSave, "Meeting recording failed: %s", qUtf8Printable(error.description()));
    Q_EMIT meetingRecordingFailed(error.description());
}

void AppState::finishMeeting(const MeetingRecordingService::RecordingResult &result, const QDateTime &startedAt)
{
    const std::optional<AuthSession> session = m_supabase->session();
    if (!session) {
        // Without an account the meeting stays in its folder, untranscribed; the tab says where.
        setLocalMeetingAudio(result.audioURL);
        return;
    }
    setMeetingTranscribing(true);
    setMeetingTranscriptionError(std::nullopt);
    detach(transcribeMeeting(result, session->accessToken, startedAt));
}

QCoro::Task<> AppState::recoverMeetings()
{
    const QPointer<AppState> self(this);
    auto recovering = onBackgroundPool([directory = MeetingRecordingService::meetingsDirectory(),
                                        merger = m_env.audioMerger] {
        return MeetingRecovery::recoverAll(directory, merger);
    });
    QList<MeetingRecovery::RecoveredMeeting> recovered;
    recovered = co_await recovering;
    // One at a time, oldest first; without a session they stay on this computer, and the tab says so as
    // after a meeting stopped signed out (unless a meeting started meanwhile).
    for (qsizetype i = 0; i < recovered.size(); ++i) {
        if (!self)
            co_return;
        const std::optional<AuthSession> session = m_supabase->session();
        if (!session) {
            if (!m_isMeetingRecording && !m_meetingStartUnderWay)
                setLocalMeetingAudio(recovered.last().result.audioURL, int(recovered.size() - i - 1));
            co_return;
        }
        const MeetingRecovery::RecoveredMeeting &meeting = recovered.at(i);
        setMeetingTranscribing(true);
        setMeetingTranscriptionError(std::nullopt);
        co_await transcribeMeeting(meeting.result, session->accessToken, meeting.startedAt);
    }
}

QCoro::Task<> AppState::transcribeMeeting(MeetingRecordingService::RecordingResult result, QString accessToken,
                                          QDateTime startedAt)
{
    const QPointer<AppState> self(this);
    const quint64 generation = m_meetingsGeneration;
    MeetingTranscriptionService::Outcome outcome;
    outcome = co_await m_meetingTranscription->transcribeMeeting(result.audioThroughFolder(), accessToken,
                                                                 kMeetingProvider);
    if (!self)
        co_return;
    // What the tab shows belongs to the user who is signed in when the answer comes.
    const bool sameUser = generation == m_meetingsGeneration;
    if (outcome.result) {
        if (sameUser) {
            setMeetingTranscriptText(outcome.result->transcriptText);
            setMeetingTranscribing(false);
        }
        auto writing = onBackgroundPool([result, text = outcome.result->transcriptText] {
            writeTranscript(result, text);
        });
        co_await writing;
        if (!self)
            co_return;
    } else if (sameUser) {
        setMeetingTranscriptionError(outcome.error ? outcome.error->description() : QString());
        setMeetingTranscribing(false);
    }
    // A transcription may outlast the token it started with: the save asks for one that is valid now, for
    // the same user (a sign-in as someone else meanwhile does not take the meeting over).
    std::optional<QString> freshToken;
    freshToken = co_await m_supabase->getFreshAccessToken();
    if (!self)
        co_return;
    const std::optional<QString> recordedBy = MeetingLogger::userIdFromAccessToken(accessToken);
    if (freshToken && recordedBy && MeetingLogger::userIdFromAccessToken(*freshToken) == recordedBy)
        accessToken = *freshToken;
    else if (freshToken && recordedBy)
        qCCritical(lcMeetingSave, "Meeting %s is saved with the token it was transcribed with: the account changed",
                   qUtf8Printable(result.meetingID));
    saveMeeting(result, accessToken, startedAt, outcome.result);
    co_await loadMeetings();
}

void AppState::saveMeeting(MeetingRecordingService::RecordingResult result, QString accessToken, QDateTime startedAt,
                           std::optional<MeetingTranscriptionService::TranscriptionResult> transcription)
{
    const std::optional<QString> baseUrl = configValue(u"SUPABASE_URL"_s);
    const std::optional<QString> publicKey = configValue(u"SUPABASE_ANON_KEY"_s);
    if (!baseUrl || !publicKey || accessToken.isEmpty()) {
        qCCritical(lcMeetingSave, "Cannot save meeting — missing Supabase credentials");
        return;
    }
    const std::optional<QString> userId = MeetingLogger::userIdFromAccessToken(accessToken);
    if (!userId) {
        qCCritical(lcMeetingSave, "Cannot extract user ID from JWT");
        return;
    }
    detach(uploadMeeting(std::move(result), *userId, *baseUrl, std::move(accessToken), *publicKey,
                         std::move(transcription), startedAt));
}

QCoro::Task<> AppState::loadMeetings()
{
    const std::optional<AuthSession> session = m_supabase->session();
    if (!session)
        co_return;
    setLoadingMeetings(true);
    const QPointer<AppState> self(this);
    const quint64 generation = m_meetingsGeneration;
    QList<MeetingRecord> meetings;
    meetings = co_await MeetingLogger::fetchMeetings(session->accessToken);
    // An answer for the user who was signed in before writes nothing into the next one's tab.
    if (!self || generation != m_meetingsGeneration)
        co_return;
    setMeetings(std::move(meetings));
    setLoadingMeetings(false);
}

void AppState::followSessionWithMeetings()
{
    const auto &session = m_supabase->session();
    const QString user = session ? session->userId : QString();
    if (user == m_meetingsUserId)
        return;
    m_meetingsUserId = user;
    ++m_meetingsGeneration;
    setMeetings({});
    setLoadingMeetings(false);
    setMeetingTranscriptText(std::nullopt);
    setMeetingTranscriptionError(std::nullopt);
    setMeetingTranscribing(false);
    // Signed in: the meeting kept on this computer is no longer what the tab should point at.
    if (session)
        setLocalMeetingAudio(std::nullopt);
}
