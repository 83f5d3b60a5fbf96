#include "state/AppState.h"

#include "core/AudioRecordingService.h"
#include "core/ContextCapture.h"
#include "core/HotkeyManager.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "state/RecordingOverlayController.h"
#include "core/RegexCleanupService.h"
#include "core/TextInserter.h"
#include "core/TranscriptionHistory.h"
#include "core/WorkbenchSink.h"
#include "meetings/MeetingRecordingService.h"
#include "meetings/MeetingTranscriptionService.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "services/BackendAPIService.h"
#include "services/BackendCleanupService.h"
#include "services/BackendDictateService.h"
#include "services/BackendTranscriptionService.h"
#include "services/GroqTranscriptionService.h"
#include "services/HaikuCleanupService.h"
#include "services/OllamaCleanupService.h"
#include "services/OpenAITranscriptionService.h"
#include "services/SupabaseManager.h"

#include <QFile>
#include <QSettings>

namespace {
const QString kCleanupLevelKey = QStringLiteral("cleanupLevel");
}

AppState::AppState(AppEnvironment env, QObject *parent)
    : QObject(parent)
    , m_env(std::move(env))
{
    Q_ASSERT(m_env.clock && m_env.userDefaults);

    // The order is fixed: later services may rely on earlier ones, and the hotkey manager creates the
    // keyboard tap as soon as it exists. Nothing here waits or reaches the network.
    m_recorder = std::make_unique<AudioRecordingService>(m_env);
    m_groqSTT = std::make_unique<GroqTranscriptionService>(m_env);
    m_openaiSTT = std::make_unique<OpenAITranscriptionService>(m_env);
    m_backendSTT = std::make_unique<BackendTranscriptionService>(m_env);
    m_hotkeyManager = std::make_unique<HotkeyManager>(m_env);
    m_history = std::make_unique<TranscriptionHistory>(m_env.userDefaults);
    m_history->load();
    m_supabase = std::make_unique<SupabaseManager>(m_env);
    m_backendAPI = std::make_unique<BackendAPIService>();
    m_backendDictate = std::make_unique<BackendDictateService>();
    m_localWhisperSTT = std::make_unique<LocalWhisperTranscriptionService>(m_env);
    m_regexCleanup = std::make_unique<RegexCleanupService>();
    m_haikuCleanup = std::make_unique<HaikuCleanupService>(m_env.anthropicMessagesUrl,
                                                           QStringLiteral("claude-haiku-4-5-20251001"), 15.0,
                                                           HaikuCleanupService::defaultSystemPrompt());
    m_ollamaCleanup = std::make_unique<OllamaCleanupService>(m_env.ollamaBaseUrl, QStringLiteral("qwen3.5:4b"), 30.0,
                                                             OllamaCleanupService::defaultSystemPrompt(),
                                                             m_env.ollamaExecutable, m_env.processLauncher);
    m_dictationMode = DictationMode::offline;
    m_cleanupLevel = loadCleanupLevel(*m_env.userDefaults);
    m_meetingRecorder = std::make_unique<MeetingRecordingService>(m_env);
    m_meetingTranscription = std::make_unique<MeetingTranscriptionService>();
    // The backend cleanup is built last: it needs the backend client.
    m_backendCleanup = std::make_unique<BackendCleanupService>(m_backendAPI.get());
    m_contextCapture = std::make_unique<ContextCapture>(m_env);
    m_textInserter = std::make_unique<TextInserter>(m_env);

    installCallbacks();
    connect(m_supabase.get(), &SupabaseManager::sessionChanged, this, &AppState::canUseOnlineChanged);
    connect(m_supabase.get(), &SupabaseManager::sessionChanged, this, &AppState::followSessionWithLogs);
    connect(m_supabase.get(), &SupabaseManager::sessionChanged, this, &AppState::followSessionWithMeetings);
}

AppState::~AppState()
{
    // A paste still waiting for its read ends now, while the history can still say so.
    m_closing = true;
    m_textInserter.reset();
    // A hand-off that never happens (the Workbench went first) leaves no copy behind; a quit has taken the
    // others over already.
    for (const UnsettledDictation &dictation : std::as_const(m_unsettled)) {
        if (dictation.stage == UnsettledDictation::Stage::HandingOff)
            QFile::remove(dictation.recording.audioPath);
    }
}

void AppState::installCallbacks()
{
    // Every callback holds this object weakly: no service keeps AppState alive, and a late call after it
    // is gone does nothing. Balance updates may come from any thread; they are written on the GUI thread.
    QPointer<AppState> weak(this);
    m_backendCleanup->setOnBalanceUpdated([weak](qint64 units) {
        if (!weak)
            return;
        QMetaObject::invokeMethod(weak, [weak, units] {
            if (!weak)
                return;
            weak->setCreditBalanceUnits(units);
            weak->setInsufficientCredits(false);
        }, Qt::QueuedConnection);
    });
    m_backendCleanup->setOnInsufficientCredits([weak] {
        if (!weak)
            return;
        QMetaObject::invokeMethod(weak, [weak] {
            if (!weak)
                return;
            weak->setInsufficientCredits(true);
            weak->setCreditBalanceUnits(0);
        }, Qt::QueuedConnection);
    });
    m_backendDictate->setOnBalanceUpdated([weak](qint64 units) {
        if (!weak)
            return;
        QMetaObject::invokeMethod(weak, [weak, units] {
            if (!weak)
                return;
            weak->setCreditBalanceUnits(units);
            weak->setInsufficientCredits(units < 1);
        }, Qt::QueuedConnection);
    });
    m_backendDictate->setTokenRefresher([weak]() -> QCoro::Task<std::optional<QString>> {
        if (!weak)
            co_return std::nullopt;
        co_return co_await weak->supabase().forceRefreshToken();
    });
    m_hotkeyManager->setOnFnDown([weak] {
        if (weak)
            weak->handleFnDown();
    });
    m_hotkeyManager->setOnFnUp([weak](bool spaceHeld) {
        if (weak)
            weak->handleFnUp(spaceHeld);
    });
    m_hotkeyManager->setOnFnCancelled([weak] {
        if (weak)
            weak->cancelRecording();
    });
    connect(m_meetingRecorder.get(), &MeetingRecordingService::stoppedOnItsOwn, this,
            &AppState::handleMeetingStoppedOnItsOwn);
    connect(m_recorder.get(), &AudioRecordingService::recordingFailed, this, &AppState::handleRecordingFailed);
    connect(m_meetingRecorder.get(), &MeetingRecordingService::recordingFailed, this,
            &AppState::handleMeetingRecordingFailed);
}

// --- settings -------------------------------------------------------------------------------------------

void AppState::setDictationMode(DictationMode mode)
{
    writeProperty(this, &AppState::dictationModeChanged, m_dictationMode, mode);
}

void AppState::setCleanupLevel(CleanupLevel level)
{
    writeProperty(this, &AppState::cleanupLevelChanged, m_cleanupLevel, level);
    saveCleanupLevel();
}

void AppState::setCleanupLevelName(const QString &name)
{
    if (const auto level = fromRawValue<CleanupLevel>(name))
        setCleanupLevel(*level);
}

CleanupLevel AppState::loadCleanupLevel(QSettings &userDefaults)
{
    const QVariant stored = userDefaults.value(kCleanupLevelKey);
    if (!stored.isValid())
        return CleanupLevel::standard;
    return fromRawValue<CleanupLevel>(stored.toString()).value_or(CleanupLevel::standard);
}

void AppState::saveCleanupLevel()
{
    m_env.userDefaults->setValue(kCleanupLevelKey, rawValue(m_cleanupLevel));
}

void AppState::setOverlayController(RecordingOverlayController *controller)
{
    assertGuiThread();
    m_overlayController = controller;
    Q_EMIT overlayControllerChanged();
}

void AppState::setWorkbench(WorkbenchSink *workbench)
{
    assertGuiThread();
    m_workbench = workbench;
    Q_EMIT workbenchChanged();
}

// --- meeting state --------------------------------------------------------------------------------------

void AppState::setMeetingRecording(bool recording)
{
    writeProperty(this, &AppState::isMeetingRecordingChanged, m_isMeetingRecording, recording);
}

void AppState::setMeetingTranscribing(bool transcribing)
{
    writeProperty(this, &AppState::isMeetingTranscribingChanged, m_isMeetingTranscribing, transcribing);
}

void AppState::setMeetingTranscriptText(std::optional<QString> text)
{
    writeProperty(this, &AppState::meetingTranscriptTextChanged, m_meetingTranscriptText, std::move(text));
}

void AppState::setMeetingTranscriptionError(std::optional<QString> error)
{
    writeProperty(this, &AppState::meetingTranscriptionErrorChanged, m_meetingTranscriptionError, std::move(error));
}

void AppState::setMeetings(QList<MeetingRecord> meetings)
{
    assertGuiThread();
    m_meetings = std::move(meetings);
    Q_EMIT meetingsChanged();
}

void AppState::setLoadingMeetings(bool loading)
{
    writeProperty(this, &AppState::isLoadingMeetingsChanged, m_isLoadingMeetings, loading);
}

void AppState::setMeetingStartedAt(std::optional<QDateTime> startedAt)
{
    writeProperty(this, &AppState::meetingStartedAtChanged, m_meetingStartedAt, std::move(startedAt));
}

void AppState::setLocalMeetingAudio(std::optional<QString> path, int more)
{
    if (m_localMeetingsMore != more) {
        m_localMeetingsMore = more;
        m_localMeetingAudio = std::move(path);
        Q_EMIT localMeetingAudioChanged();
        return;
    }
    writeProperty(this, &AppState::localMeetingAudioChanged, m_localMeetingAudio, std::move(path));
}

void AppState::setMeetingStopCause(std::optional<QString> cause)
{
    writeProperty(this, &AppState::meetingStopCauseChanged, m_meetingStopCause, std::move(cause));
}

QVariant AppState::meetingTranscriptTextVariant() const
{
    return optionalVariant(m_meetingTranscriptText);
}

QVariant AppState::meetingTranscriptionErrorVariant() const
{
    return optionalVariant(m_meetingTranscriptionError);
}

QVariant AppState::meetingStartedAtVariant() const
{
    return optionalVariant(m_meetingStartedAt);
}

// --- dictation, credit and log state --------------------------------------------------------------------

void AppState::setStatus(AppStatus status)
{
    writeProperty(this, &AppState::statusChanged, m_status, status);
}

void AppState::setShowRecordingWidget(bool show)
{
    writeProperty(this, &AppState::showRecordingWidgetChanged, m_showRecordingWidget, show);
}

void AppState::setOllamaAvailable(bool available)
{
    writeProperty(this, &AppState::ollamaAvailableChanged, m_ollamaAvailable, available);
}

void AppState::setCreditBalanceUnits(std::optional<qint64> units)
{
    writeProperty(this, &AppState::creditBalanceUnitsChanged, m_creditBalanceUnits, units);
}

QVariant AppState::creditBalanceUnitsVariant() const
{
    return optionalVariant(m_creditBalanceUnits);
}

void AppState::setInsufficientCredits(bool insufficient)
{
    if (writeProperty(this, &AppState::insufficientCreditsChanged, m_insufficientCredits, insufficient)
        && m_supabase->session())
        Q_EMIT canUseOnlineChanged();
}

void AppState::setRecentDictationLogs(QList<DictationLog> logs)
{
    assertGuiThread();
    m_recentDictationLogs = std::move(logs);
    Q_EMIT recentDictationLogsChanged();
}

void AppState::setLoadingLogs(bool loading)
{
    writeProperty(this, &AppState::isLoadingLogsChanged, m_isLoadingLogs, loading);
}

void AppState::setHasMoreLogs(bool hasMore)
{
    writeProperty(this, &AppState::hasMoreLogsChanged, m_hasMoreLogs, hasMore);
}

void AppState::setLogOffset(int offset)
{
    writeProperty(this, &AppState::logOffsetChanged, m_logOffset, offset);
}

void AppState::setShowTimeWarning(bool show)
{
    writeProperty(this, &AppState::showTimeWarningChanged, m_showTimeWarning, show);
}

void AppState::setContextScreenshot(std::optional<QByteArray> picture)
{
    writeProperty(this, &AppState::contextScreenshotChanged, m_contextScreenshot, std::move(picture));
}

void AppState::setContextAccessibilityText(std::optional<QString> text)
{
    writeProperty(this, &AppState::contextAccessibilityTextChanged, m_contextAccessibilityText, std::move(text));
}

void AppState::setAppContext(std::optional<AppContext> context)
{
    assertGuiThread();
    m_appContext = std::move(context);
    Q_EMIT appContextChanged();
}

// --- provider selection ---------------------------------------------------------------------------------

TranscriptionProvider &AppState::transcriptionProvider()
{
    if (m_dictationMode == DictationMode::offline)
        return *m_localWhisperSTT;
    const auto &session = m_supabase->session();
    m_backendSTT->setAccessToken(session ? session->accessToken : QString());
    m_backendSTT->setProvider(QStringLiteral("groq"));
    return *m_backendSTT;
}

CleanupProvider &AppState::cleanupProvider()
{
    if (m_dictationMode == DictationMode::offline)
        return *m_regexCleanup;
    if (const auto &session = m_supabase->session()) {
        m_backendCleanup->setAccessToken(session->accessToken);
        return *m_backendCleanup;
    }
    return *m_haikuCleanup;
}

bool AppState::canUseOnline() const
{
    return m_supabase->session().has_value() && !m_insufficientCredits;
}

bool AppState::offlineRoadReady() const
{
    return m_dictationMode == DictationMode::online || m_localWhisperSTT->isReady();
}
