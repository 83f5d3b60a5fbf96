#include "ui/tray/MenuBarViewModel.h"

#include "core/LocalWhisperTranscriptionService.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/KeyboardTap.h"
#include "platform/Observable.h"
#include "platform/Pasteboard.h"
#include "state/AppState.h"
#include "ui/onboarding/ModelLoadText.h"

#include <QFileInfo>

#include <cmath>

using namespace std::chrono_literals;

namespace MenuBarText {

StatusHeader statusHeader(AppStatus status, const QString &roleKey, bool handsFree,
                          std::optional<int> downloadPercent, bool offlineRoadReady)
{
    using Icon = StatusHeader::Icon;
    switch (status) {
    case AppStatus::idle:
        if (!offlineRoadReady)
            return {Icon::problem, QStringLiteral("No speech model"),
                    QStringLiteral("Dictations are recorded, but nothing is pasted")};
        return {Icon::mic, QStringLiteral("Ready"),
                handsFree ? QStringLiteral("Hold %1 to dictate, %1+space for hands-free").arg(roleKey)
                          : QStringLiteral("Hold %1 to dictate").arg(roleKey)};
    case AppStatus::recording:
        if (!offlineRoadReady)
            return {Icon::recordingMic, QStringLiteral("Recording..."),
                    QStringLiteral("No speech model: nothing will be pasted")};
        return {Icon::recordingMic, QStringLiteral("Recording..."),
                QStringLiteral("Release %1 to paste, or use widget to stop").arg(roleKey)};
    case AppStatus::transcribing:
        return {Icon::spinner, QStringLiteral("Transcribing..."), QStringLiteral("Processing audio...")};
    case AppStatus::loadingModel: {
        QString hint = QStringLiteral("Downloading speech model...");
        if (downloadPercent)
            hint += u' ' + QString::number(*downloadPercent) + u'%';
        return {Icon::spinner, QStringLiteral("Loading model..."), hint};
    }
    }
    Q_UNREACHABLE();
}

QString recordText(const Transcription &record)
{
    return record.cleanedText.value_or(record.rawText);
}

QString durationLabel(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    return QString::asprintf("%.1fs", seconds);
}

QString relativeTime(const QDateTime &then, const QDateTime &now)
{
    const qint64 elapsed = then.isValid() && now.isValid() ? then.secsTo(now) : 0;
    if (elapsed < 1)
        return QStringLiteral("now");
    if (elapsed < 60)
        return QStringLiteral("%1s ago").arg(elapsed);
    if (elapsed < 3600)
        return QStringLiteral("%1m ago").arg(elapsed / 60);
    if (elapsed < 86400)
        return QStringLiteral("%1h ago").arg(elapsed / 3600);
    return QStringLiteral("%1d ago").arg(elapsed / 86400);
}

} // namespace MenuBarText

RecentTranscriptionsModel::RecentTranscriptionsModel(TranscriptionHistory *history, std::function<QDateTime()> now,
                                                     QObject *parent)
    : QAbstractListModel(parent)
    , m_history(history)
    , m_now(std::move(now))
{
    connect(history, &TranscriptionHistory::itemsChanged, this, [this] {
        beginResetModel();
        endResetModel();
        Q_EMIT countChanged();
    });
}

int RecentTranscriptionsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_history)
        return 0;
    return int(qMin<qsizetype>(m_history->items().size(), maxRows));
}

std::optional<Transcription> RecentTranscriptionsModel::record(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    return m_history->items().at(row);
}

QVariant RecentTranscriptionsModel::data(const QModelIndex &index, int role) const
{
    const auto item = record(index.row());
    if (!item)
        return {};
    switch (role) {
    case TextRole:
        return MenuBarText::recordText(*item);
    case DetailRole:
        // A paste that never arrived says so first: the text is still here to copy.
        if (item->note)
            return QString(*item->note + u" · " + MenuBarText::relativeTime(item->timestamp, m_now()));
        return QString(MenuBarText::relativeTime(item->timestamp, m_now()) + u" · "
                       + MenuBarText::durationLabel(item->durationSeconds));
    default:
        return {};
    }
}

QHash<int, QByteArray> RecentTranscriptionsModel::roleNames() const
{
    return {{TextRole, "recordText"}, {DetailRole, "detail"}};
}

void RecentTranscriptionsModel::refreshTimes()
{
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {DetailRole});
}

MenuBarViewModel::MenuBarViewModel(AppState *appState, QString roleKeyName, MeetingActions meetings, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_roleKeyName(std::move(roleKeyName))
    , m_meetings(std::move(meetings))
{
    Clock *clock = appState->environment().clock;
    m_rows = std::make_unique<RecentTranscriptionsModel>(&appState->history(), [clock] { return clock->now(); });
    m_hadRows = showClearHistory();
    connect(&appState->history(), &TranscriptionHistory::itemsChanged, this, [this] {
        if (std::exchange(m_hadRows, showClearHistory()) != m_hadRows)
            Q_EMIT showClearHistoryChanged();
    });
    // The elapsed times are shown in seconds at the finest: a look every second keeps them live.
    m_timeRefresh = clock->callEvery(1s, this, [this] { m_rows->refreshTimes(); });

    auto &local = appState->localWhisperSTT();
    connect(appState, &AppState::statusChanged, this, &MenuBarViewModel::updateHeader);
    connect(&local, &LocalWhisperTranscriptionService::downloadProgressChanged, this, &MenuBarViewModel::updateHeader);
    connect(&local, &TranscriptionProvider::isReadyChanged, this, &MenuBarViewModel::updateHeader);
    connect(appState, &AppState::dictationModeChanged, this, &MenuBarViewModel::updateHeader);
    connect(appState, &AppState::statusChanged, this, &MenuBarViewModel::updateModelProblem);
    connect(&local, &LocalWhisperTranscriptionService::loadErrorChanged, this, &MenuBarViewModel::updateModelProblem);
    connect(&local, &TranscriptionProvider::isReadyChanged, this, &MenuBarViewModel::updateModelProblem);
    connect(appState, &AppState::isMeetingRecordingChanged, this, &MenuBarViewModel::isMeetingRecordingChanged);
    updateHeader();
    updateModelProblem();
}

MenuBarViewModel::~MenuBarViewModel() = default;

QString MenuBarViewModel::statusIcon() const
{
    switch (m_header.icon) {
    case MenuBarText::StatusHeader::Icon::mic:
        return QStringLiteral("mic");
    case MenuBarText::StatusHeader::Icon::recordingMic:
        return QStringLiteral("recordingMic");
    case MenuBarText::StatusHeader::Icon::spinner:
        return QStringLiteral("spinner");
    case MenuBarText::StatusHeader::Icon::problem:
        return QStringLiteral("problem");
    }
    Q_UNREACHABLE();
}

bool MenuBarViewModel::showClearHistory() const
{
    return m_appState && !m_appState->history().items().isEmpty();
}

bool MenuBarViewModel::isMeetingRecording() const
{
    return m_appState && m_appState->isMeetingRecording();
}

QString MenuBarViewModel::meetingLabel() const
{
    return isMeetingRecording() ? QStringLiteral("Stop Meeting Recording") : QStringLiteral("Start Meeting Recording");
}

void MenuBarViewModel::updateHeader()
{
    if (!m_appState)
        return;
    const auto &local = m_appState->localWhisperSTT();
    const KeyboardTap *tap = m_appState->environment().keyboardTap;
    const bool handsFree = tap && tap->behaviours().testFlag(HotkeyBehaviour::HandsFree);
    m_header = MenuBarText::statusHeader(m_appState->status(), m_roleKeyName, handsFree,
                                         ModelLoadText::percent(local.downloadedBytes(), local.downloadTotalBytes()),
                                         m_appState->offlineRoadReady());
    Q_EMIT headerChanged();
}

void MenuBarViewModel::updateModelProblem()
{
    if (!m_appState)
        return;
    const auto &local = m_appState->localWhisperSTT();
    QString problem;
    if (!local.isReady() && !local.loadError().isEmpty() && m_appState->status() != AppStatus::loadingModel) {
        const auto location = local.modelLocation();
        problem = ModelLoadText::failureMessage(local.loadError(), location,
                                                location && QFileInfo::exists(location->localPath));
    }
    const bool canRetry = !local.isReady() && m_appState->status() != AppStatus::loadingModel;
    const bool retryChanged = assignIfChanged(m_canRetryModelLoad, canRetry);
    if (assignIfChanged(m_modelProblem, problem) || retryChanged)
        Q_EMIT modelProblemChanged();
}

void MenuBarViewModel::clearHistory()
{
    if (m_appState)
        m_appState->history().clear();
}

void MenuBarViewModel::copyText(int row)
{
    const auto item = m_rows->record(row);
    Pasteboard *pasteboard = m_appState ? m_appState->environment().pasteboard : nullptr;
    if (!item || !pasteboard)
        return;
    pasteboard->setPlainText(MenuBarText::recordText(*item)); // replaces whatever the clipboard held
}

void MenuBarViewModel::setMeetingBusy(bool busy)
{
    if (assignIfChanged(m_meetingBusy, busy))
        Q_EMIT meetingBusyChanged();
}

void MenuBarViewModel::toggleMeetingRecording()
{
    if (m_meetingBusy || !m_appState)
        return;
    setMeetingBusy(true);
    detach(runMeetingToggle());
}

QCoro::Task<> MenuBarViewModel::runMeetingToggle()
{
    QPointer<MenuBarViewModel> self(this);
    const bool stopping = isMeetingRecording();
    const auto &action = stopping ? m_meetings.stop : m_meetings.start;
    if (action)
        co_await action();
    if (self)
        self->setMeetingBusy(false);
}

void MenuBarViewModel::retryModelLoad()
{
    if (m_appState && m_canRetryModelLoad)
        detach(m_appState->loadLocalModel());
}
