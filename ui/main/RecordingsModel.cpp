#include "ui/main/RecordingsModel.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/DesktopLauncher.h"
#include "platform/Pasteboard.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString elapsedText(double seconds)
{
    const qint64 s = wholeSecondsOf(seconds);
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s % 3600 / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60);
}

double levelBarWidth(double level)
{
    return std::isfinite(level) ? std::max(level * 200.0, 4.0) : 4.0;
}

void MeetingListModel::setAppState(AppState *state)
{
    if (followSource(m_appState, state, &AppState::meetingsChanged, &MeetingListModel::sync))
        Q_EMIT appStateChanged();
}

QVariant MeetingListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const MeetingRecord &meeting = rows().at(index.row());
    switch (role) {
    case MeetingIdRole:
        return meeting.id;
    case TitleRole:
        return meeting.displayTitle();
    case DateRole:
        return QLocale().toString(meeting.startedAt.toLocalTime().date(), QLocale::ShortFormat);
    case DurationRole:
        return meeting.durationText();
    case IsCompletedRole:
        return meeting.status == u"completed";
    case StatusRole:
        return meeting.status;
    case TranscriptRole:
        return meeting.transcriptText.value_or(QString());
    }
    return {};
}

QHash<int, QByteArray> MeetingListModel::roleNames() const
{
    return {{MeetingIdRole, "meetingId"}, {TitleRole, "title"},          {DateRole, "date"},
            {DurationRole, "duration"},   {IsCompletedRole, "isCompleted"}, {StatusRole, "status"},
            {TranscriptRole, "transcript"}};
}

void MeetingListModel::sync()
{
    if (syncRows(m_appState ? m_appState->meetings() : QList<MeetingRecord>()))
        Q_EMIT countChanged();
}

RecordingsModel::RecordingsModel(QObject *parent)
    : QObject(parent)
{
}

RecordingsModel::~RecordingsModel() = default;

void RecordingsModel::setAppState(AppState *state)
{
    if (m_appState == state)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = state;
    if (state) {
        for (auto signal : {&AppState::meetingsChanged, &AppState::isLoadingMeetingsChanged,
                            &AppState::isMeetingTranscribingChanged, &AppState::meetingTranscriptTextChanged,
                            &AppState::localMeetingAudioChanged, &AppState::isMeetingRecordingChanged,
                            &AppState::meetingStopCauseChanged})
            connect(state, signal, this, &RecordingsModel::listStateChanged);
        // However the meeting ended (Stop, the tray, a failed capture), its count ends with it.
        connect(state, &AppState::isMeetingRecordingChanged, this, [this] {
            if (m_appState && !m_appState->isMeetingRecording())
                m_ticker.reset();
        });
        connect(state, &AppState::meetingRecordingFailed, this,
                [this](const QString &description) { setRecordingError(description, false); });
    }
    Q_EMIT appStateChanged();
    Q_EMIT listStateChanged();
}

bool RecordingsModel::showsLoadingMeetings() const
{
    return m_appState && m_appState->meetings().isEmpty() && !m_appState->isMeetingTranscribing()
           && !m_appState->meetingTranscriptText() && m_appState->isLoadingMeetings();
}

bool RecordingsModel::showsLocalMeetingNotice() const
{
    return m_appState && !m_appState->isMeetingRecording() && m_appState->localMeetingAudio().has_value()
           && !m_appState->meetingTranscriptText();
}

QString RecordingsModel::localMeetingText() const
{
    const int more = m_appState ? m_appState->localMeetingsMore() : 0;
    if (more == 0)
        return u"Saved on this computer. Sign in to transcribe your meetings."_s;
    return u"Saved on this computer, and %1 more. Sign in to transcribe your meetings."_s.arg(more);
}

QString RecordingsModel::stopNotice() const
{
    if (!m_appState || m_appState->isMeetingRecording() || !m_appState->meetingStopCause())
        return {};
    return u"Recording stopped: "_s + *m_appState->meetingStopCause();
}

void RecordingsModel::showLocalMeeting() const
{
    if (!m_appState || !m_appState->localMeetingAudio() || !m_appState->environment().desktop)
        return;
    m_appState->environment().desktop->showFile(*m_appState->localMeetingAudio());
}

void RecordingsModel::setRecordingError(QString error, bool permissionNotice)
{
    if (m_recordingError == error && m_permissionNotice == permissionNotice)
        return;
    m_recordingError = std::move(error);
    m_permissionNotice = permissionNotice;
    Q_EMIT recordingErrorChanged();
}

void RecordingsModel::start()
{
    detach(startMeeting());
}

void RecordingsModel::stop()
{
    detach(stopMeeting());
}

void RecordingsModel::reload()
{
    if (m_appState)
        detach(m_appState->loadMeetings());
}

void RecordingsModel::copy(const QString &text) const
{
    if (m_appState && m_appState->environment().pasteboard)
        m_appState->environment().pasteboard->setPlainText(text);
}

QCoro::Task<> RecordingsModel::startMeeting()
{
    if (!m_appState)
        co_return;
    // A meeting recording, or one starting, is not started again (and its count not restarted).
    if (m_appState->isMeetingRecording() || m_appState->isMeetingStartUnderWay())
        co_return;
    QPointer<RecordingsModel> self(this);
    setRecordingError({}, false);
    std::optional<MeetingRecordingError> failure;
    failure = co_await m_appState->startMeetingRecording();
    if (!self || !m_appState)
        co_return;
    if (failure) {
        setRecordingError(failure->description(), failure->kind == MeetingRecordingError::Kind::noDisplay);
        co_return;
    }
    if (!m_appState->isMeetingRecording())
        co_return; // ended meanwhile, or never started
    // One timer at most: a second start from this tab starts the count over.
    m_elapsed = 0.0;
    Q_EMIT elapsedChanged();
    m_ticker = m_appState->environment().clock->callEvery(1s, this, [this] {
        m_elapsed += 1.0;
        Q_EMIT elapsedChanged();
    });
}

QCoro::Task<> RecordingsModel::stopMeeting()
{
    if (!m_appState)
        co_return;
    QPointer<RecordingsModel> self(this);
    std::optional<MeetingRecordingService::RecordingResult> result;
    result = co_await m_appState->stopMeetingRecording();
    if (self)
        m_ticker.reset();
}
