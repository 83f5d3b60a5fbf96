#pragma once

#include "core/AppContext.h"
#include "core/AppEnvironment.h"
#include "core/Enums.h"
#include "state/RecordingOverlayController.h"
#include "core/WorkbenchSink.h"
#include "meetings/MeetingRecord.h"
#include "meetings/MeetingRecordingService.h"
#include "meetings/MeetingTranscriptionService.h"
#include "services/DictationLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AudioRecordingService;
class BackendAPIService;
class BackendCleanupService;
class BackendDictateService;
class BackendTranscriptionService;
class CleanupProvider;
class ContextCapture;
class GroqTranscriptionService;
class HaikuCleanupService;
class HotkeyManager;
class LocalWhisperTranscriptionService;
class OllamaCleanupService;
class OpenAITranscriptionService;
class RegexCleanupService;
class ScheduledCall;
class SupabaseManager;
class TextInserter;
enum class PasteOutcome;
class QUuid;
class TranscriptionHistory;
struct Transcription;
class TranscriptionProvider;

// The application's central state. It owns every service for the life of the process, holds the settings,
// the dictation status, the credit balance, the dictation log page and the meeting state, and is the one
// object the windows see. Every observable property is read and written on the GUI thread.
class AppState : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("services/SupabaseManager.h")
    Q_PROPERTY(AppStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString statusName READ statusName NOTIFY statusChanged)
    Q_PROPERTY(bool isOnline READ isOnline WRITE setOnline NOTIFY dictationModeChanged)
    Q_PROPERTY(QString cleanupLevelName READ cleanupLevelName WRITE setCleanupLevelName NOTIFY cleanupLevelChanged)
    Q_PROPERTY(bool showRecordingWidget READ showRecordingWidget NOTIFY showRecordingWidgetChanged)
    Q_PROPERTY(bool showTimeWarning READ showTimeWarning NOTIFY showTimeWarningChanged)
    Q_PROPERTY(bool ollamaAvailable READ ollamaAvailable NOTIFY ollamaAvailableChanged)
    Q_PROPERTY(QVariant creditBalanceUnits READ creditBalanceUnitsVariant NOTIFY creditBalanceUnitsChanged)
    Q_PROPERTY(bool insufficientCredits READ insufficientCredits NOTIFY insufficientCreditsChanged)
    Q_PROPERTY(bool isLoadingLogs READ isLoadingLogs NOTIFY isLoadingLogsChanged)
    Q_PROPERTY(bool hasMoreLogs READ hasMoreLogs NOTIFY hasMoreLogsChanged)
    Q_PROPERTY(bool canUseOnline READ canUseOnline NOTIFY canUseOnlineChanged)
    Q_PROPERTY(bool isMeetingRecording READ isMeetingRecording NOTIFY isMeetingRecordingChanged)
    Q_PROPERTY(bool isMeetingTranscribing READ isMeetingTranscribing NOTIFY isMeetingTranscribingChanged)
    Q_PROPERTY(QVariant meetingTranscriptText READ meetingTranscriptTextVariant NOTIFY meetingTranscriptTextChanged)
    Q_PROPERTY(QVariant meetingTranscriptionError READ meetingTranscriptionErrorVariant
                   NOTIFY meetingTranscriptionErrorChanged)
    Q_PROPERTY(bool isLoadingMeetings READ isLoadingMeetings NOTIFY isLoadingMeetingsChanged)
    Q_PROPERTY(QVariant meetingStartedAt READ meetingStartedAtVariant NOTIFY meetingStartedAtChanged)
    // The audio of the last meeting stopped without a session, kept on this computer; empty otherwise.
    Q_PROPERTY(QString localMeetingAudio READ localMeetingAudioText NOTIFY localMeetingAudioChanged)
    Q_PROPERTY(MeetingRecordingService *meetingRecorder READ meetingRecorderObject CONSTANT)
    // The account session, for the windows.
    Q_PROPERTY(SupabaseManager *supabase READ supabasePointer CONSTANT)

public:
    static constexpr int logPageSize = 5;
    static constexpr double maxRecordingDuration = 300.0;
    static constexpr double timeWarningLeadTime = 60.0;
    static constexpr double releaseGracePeriod = 0.2;
    // A recording shorter than this is dropped as a tap, not a dictation.
    static constexpr double minimumRecordingDuration = 1.0;

    // What the Workbench's notes say of a dictation that a quit cut short.
    static inline const QString kQuitWhileRecordingNote =
        QStringLiteral("Not transcribed: Quorvel was quit while this dictation was being recorded.");
    static inline const QString kQuitWhileTranscribingNote =
        QStringLiteral("Not transcribed: Quorvel was quit while this dictation was being transcribed.");
    static inline const QString kQuitBeforeLogRowNote =
        QStringLiteral("Transcribed in the cloud and pasted, but Quorvel was quit before this dictation's log row "
                       "was sent with its audio.");

    explicit AppState(AppEnvironment env, QObject *parent = nullptr);
    ~AppState() override;

    // Services, built once in a fixed order and owned for the life of the process.
    AudioRecordingService &recorder() const { return *m_recorder; }
    GroqTranscriptionService &groqSTT() const { return *m_groqSTT; }
    OpenAITranscriptionService &openaiSTT() const { return *m_openaiSTT; }
    BackendTranscriptionService &backendSTT() const { return *m_backendSTT; }
    HotkeyManager &hotkeyManager() const { return *m_hotkeyManager; }
    TranscriptionHistory &history() const { return *m_history; }
    SupabaseManager &supabase() const { return *m_supabase; }
    SupabaseManager *supabasePointer() const { return m_supabase.get(); }
    BackendAPIService &backendAPI() const { return *m_backendAPI; }
    BackendCleanupService &backendCleanup() const { return *m_backendCleanup; }
    BackendDictateService &backendDictate() const { return *m_backendDictate; }
    LocalWhisperTranscriptionService &localWhisperSTT() const { return *m_localWhisperSTT; }
    RegexCleanupService &regexCleanup() const { return *m_regexCleanup; }
    HaikuCleanupService &haikuCleanup() const { return *m_haikuCleanup; }
    OllamaCleanupService &ollamaCleanup() const { return *m_ollamaCleanup; }
    MeetingRecordingService &meetingRecorder() const { return *m_meetingRecorder; }
    MeetingRecordingService *meetingRecorderObject() const { return m_meetingRecorder.get(); }
    MeetingTranscriptionService &meetingTranscription() const { return *m_meetingTranscription; }
    const AppEnvironment &environment() const { return m_env; }

    // Settings and window references.
    [[nodiscard]] DictationMode dictationMode() const { return m_dictationMode; }
    void setDictationMode(DictationMode mode);
    [[nodiscard]] bool isOnline() const { return m_dictationMode == DictationMode::online; }
    void setOnline(bool online) { setDictationMode(online ? DictationMode::online : DictationMode::offline); }
    // False while a dictation would take the offline road and the local speech model is not loaded: such a
    // dictation is recorded (the Workbench keeps it) but can paste nothing.
    [[nodiscard]] bool offlineRoadReady() const;
    [[nodiscard]] CleanupLevel cleanupLevel() const { return m_cleanupLevel; }
    void setCleanupLevel(CleanupLevel level);
    [[nodiscard]] QString cleanupLevelName() const { return rawValue(m_cleanupLevel); }
    void setCleanupLevelName(const QString &name);
    [[nodiscard]] RecordingOverlayController *overlayController() const { return m_overlayController; }
    void setOverlayController(RecordingOverlayController *controller);
    [[nodiscard]] WorkbenchSink *workbench() const { return m_workbench; }
    void setWorkbench(WorkbenchSink *workbench);
    // The Workbench's copies of offline dictations ("workbench_<UUID>.wav" in the private temporary folder)
    // live only until the Workbench has them. Those whose hand-off a crash cut off, by name, for the
    // Workbench to take in at the next start.
    static inline const QString kWorkbenchCopyPrefix = QStringLiteral("workbench_");
    [[nodiscard]] static QStringList findLeftoverHandOffCopies(const QString &folder);

    // For the end of the process, before the Workbench is written for the last time: a recording under way
    // is stopped, and every dictation whose recording the Workbench does not hold yet comes back, oldest
    // first, for the Workbench to keep. A dictation the quit cut short carries a note that says so (a
    // recording under one second is removed instead, with a log line); a hand-off still on its way comes as
    // it is. From then on no road of these dictations hands over or removes their files.
    [[nodiscard]] QList<KeptRecording> endDictationsForQuit();

    [[nodiscard]] static CleanupLevel loadCleanupLevel(QSettings &userDefaults);
    void saveCleanupLevel();

    // Meeting state.
    [[nodiscard]] bool isMeetingRecording() const { return m_isMeetingRecording; }
    void setMeetingRecording(bool recording);
    [[nodiscard]] bool isMeetingTranscribing() const { return m_isMeetingTranscribing; }
    void setMeetingTranscribing(bool transcribing);
    [[nodiscard]] std::optional<QString> meetingTranscriptText() const { return m_meetingTranscriptText; }
    void setMeetingTranscriptText(std::optional<QString> text);
    [[nodiscard]] std::optional<QString> meetingTranscriptionError() const { return m_meetingTranscriptionError; }
    void setMeetingTranscriptionError(std::optional<QString> error);
    [[nodiscard]] const QList<MeetingRecord> &meetings() const { return m_meetings; }
    void setMeetings(QList<MeetingRecord> meetings);
    [[nodiscard]] bool isLoadingMeetings() const { return m_isLoadingMeetings; }
    void setLoadingMeetings(bool loading);
    [[nodiscard]] std::optional<QDateTime> meetingStartedAt() const { return m_meetingStartedAt; }
    void setMeetingStartedAt(std::optional<QDateTime> startedAt);
    [[nodiscard]] bool isMeetingStartUnderWay() const { return m_meetingStartUnderWay; }
    [[nodiscard]] std::optional<QString> localMeetingAudio() const { return m_localMeetingAudio; }
    // The newest meeting kept on this computer, and how many more were kept with it (recovered at start-up).
    void setLocalMeetingAudio(std::optional<QString> path, int more = 0);
    [[nodiscard]] QString localMeetingAudioText() const { return m_localMeetingAudio.value_or(QString()); }
    [[nodiscard]] int localMeetingsMore() const { return m_localMeetingsMore; }
    // Why the last meeting ended by itself (its microphone or the system audio failed); none after a stop.
    [[nodiscard]] std::optional<QString> meetingStopCause() const { return m_meetingStopCause; }
    void setMeetingStopCause(std::optional<QString> cause);
    [[nodiscard]] QVariant meetingTranscriptTextVariant() const;
    [[nodiscard]] QVariant meetingTranscriptionErrorVariant() const;
    [[nodiscard]] QVariant meetingStartedAtVariant() const;

    // Meeting operations (state/AppStateMeetings.cpp). Start does nothing while a meeting records or while
    // another start is under way; its error is the recorder's. Stop finishes the recorder's stop (merge
    // included) and, for a signed-in user, starts the transcription and the save in a task of their own.
    [[nodiscard]] QCoro::Task<std::optional<MeetingRecordingError>> startMeetingRecording();
    [[nodiscard]] QCoro::Task<std::optional<MeetingRecordingService::RecordingResult>> stopMeetingRecording();
    // Has the backend transcribe the meeting, writes "transcript.txt" beside its audio, stores the meeting
    // in the hosted backend (after a failed transcription too) and reloads the list.
    [[nodiscard]] QCoro::Task<> transcribeMeeting(MeetingRecordingService::RecordingResult result,
                                                  QString accessToken, QDateTime startedAt);
    // The newest meetings of the signed-in user; nothing changes without a session. An answer that arrives
    // after the user changed is dropped.
    [[nodiscard]] QCoro::Task<> loadMeetings();
    // Finishes the meetings an earlier process left unfinished (off the GUI thread), then, with a session,
    // transcribes and stores them one at a time, oldest first; without one they stay on this computer.
    [[nodiscard]] QCoro::Task<> recoverMeetings();
    // Signing out, or in as someone else, empties the meeting list, transcript and error at once.
    void followSessionWithMeetings();

    // Dictation, credit and log state.
    [[nodiscard]] AppStatus status() const { return m_status; }
    void setStatus(AppStatus status);
    [[nodiscard]] QString statusName() const { return rawValue(m_status); }
    [[nodiscard]] bool showRecordingWidget() const { return m_showRecordingWidget; }
    void setShowRecordingWidget(bool show);
    [[nodiscard]] bool ollamaAvailable() const { return m_ollamaAvailable; }
    void setOllamaAvailable(bool available);
    [[nodiscard]] std::optional<qint64> creditBalanceUnits() const { return m_creditBalanceUnits; }
    void setCreditBalanceUnits(std::optional<qint64> units);
    [[nodiscard]] QVariant creditBalanceUnitsVariant() const;
    [[nodiscard]] bool insufficientCredits() const { return m_insufficientCredits; }
    void setInsufficientCredits(bool insufficient);
    [[nodiscard]] const QList<DictationLog> &recentDictationLogs() const { return m_recentDictationLogs; }
    void setRecentDictationLogs(QList<DictationLog> logs);
    [[nodiscard]] bool isLoadingLogs() const { return m_isLoadingLogs; }
    void setLoadingLogs(bool loading);
    [[nodiscard]] bool hasMoreLogs() const { return m_hasMoreLogs; }
    void setHasMoreLogs(bool hasMore);
    [[nodiscard]] int logOffset() const { return m_logOffset; }
    void setLogOffset(int offset);
    [[nodiscard]] bool showTimeWarning() const { return m_showTimeWarning; }
    void setShowTimeWarning(bool show);
    [[nodiscard]] std::optional<QByteArray> contextScreenshot() const { return m_contextScreenshot; }
    void setContextScreenshot(std::optional<QByteArray> picture);
    [[nodiscard]] std::optional<QString> contextAccessibilityText() const { return m_contextAccessibilityText; }
    void setContextAccessibilityText(std::optional<QString> text);
    [[nodiscard]] std::optional<AppContext> appContext() const { return m_appContext; }
    void setAppContext(std::optional<AppContext> context);

    // Provider selection: the mode is read at the moment of the call.
    [[nodiscard]] TranscriptionProvider &transcriptionProvider();
    [[nodiscard]] CleanupProvider &cleanupProvider();
    [[nodiscard]] bool canUseOnline() const;

    // Start-up and background refreshes.
    [[nodiscard]] QCoro::Task<> startup();
    // The start-up's model load on its own (status loadingModel, then idle), for a retry after it failed.
    [[nodiscard]] QCoro::Task<> loadLocalModel();
    void scheduleEventTapRetry();
    [[nodiscard]] QCoro::Task<> refreshCreditBalance();
    [[nodiscard]] QCoro::Task<> loadRecentDictationLogs();
    [[nodiscard]] QCoro::Task<> loadMoreDictationLogs();
    // Signing out empties the dictation log list; signing in (as anyone other than the user it shows)
    // loads that user's first page. A renewed token of the same user changes nothing.
    void followSessionWithLogs();

    // Recording control.
    void handleFnDown();
    void handleFnUp(bool spaceHeld);
    void cancelRecording();
    // Acts only while recording: a stop that arrives after the recording ended changes nothing.
    Q_INVOKABLE void stopRecordingAndProcess();

    // What one dictation log row carries. The cloud road fills the optional values, the offline road the
    // fallback reason.
    struct DictationLogValues {
        QString accessToken;
        QString audioPath;
        QString rawText;
        QString cleanedText;
        CleanupLevel cleanupLevel = CleanupLevel::standard;
        QString sttProvider;
        qint64 sttMs = 0;
        qint64 cleanupMs = 0;
        qint64 totalMs = 0;
        std::optional<AppContext> context;
        double audioDurationS = 0.0;
        std::optional<QString> screenText;
        std::optional<QString> cleanupModel;
        std::optional<qint64> networkOverheadMs;
        std::optional<qint64> costUnits;
        std::optional<qint64> sttCostUnits;
        std::optional<qint64> cleanupCostUnits;
        std::optional<qint64> cleanupInputTokens;
        std::optional<qint64> cleanupOutputTokens;
        std::optional<QString> fallbackReason;
    };

    // After-dictation hand-offs. Each returns at once; its work runs in a task of its own.
    void submitDictationLog(DictationLogValues values);
    void refreshLogsAfterDelay();

Q_SIGNALS:
    void statusChanged();
    void dictationModeChanged();
    void cleanupLevelChanged();
    void overlayControllerChanged();
    void workbenchChanged();
    void isMeetingRecordingChanged();
    void isMeetingTranscribingChanged();
    void meetingTranscriptTextChanged();
    void meetingTranscriptionErrorChanged();
    void meetingsChanged();
    void isLoadingMeetingsChanged();
    void meetingStartedAtChanged();
    void localMeetingAudioChanged();
    void meetingStopCauseChanged();
    // A meeting ended without a recording: its audio could not be written (the text says why).
    void meetingRecordingFailed(const QString &description);
    void showRecordingWidgetChanged();
    void ollamaAvailableChanged();
    void creditBalanceUnitsChanged();
    void insufficientCreditsChanged();
    void recentDictationLogsChanged();
    void isLoadingLogsChanged();
    void hasMoreLogsChanged();
    void logOffsetChanged();
    void showTimeWarningChanged();
    void contextScreenshotChanged();
    void contextAccessibilityTextChanged();
    void appContextChanged();
    void canUseOnlineChanged();

private:
    // One dictation from the moment its recording stopped: what the pipeline was handed and what it
    // captured when it started.
    struct DictationRun {
        QString audioPath;
        std::optional<AppContext> context;
        QString appName;
        std::optional<QByteArray> windowPicture;
        std::optional<QString> screenText;
        CleanupLevel cleanupLevel = CleanupLevel::standard;
        double recordingDuration = 0.0;
        std::chrono::nanoseconds startedAt{};
    };
    // What "/report-usage" needs, and what the log row after it needs.
    struct UsageReport {
        QString sttProvider;
        std::optional<QString> cleanupModel;
        double audioDurationS = 0.0;
        qint64 sttMs = 0;
        qint64 cleanupMs = 0;
        qint64 cleanupInputTokens = 0;
        qint64 cleanupOutputTokens = 0;
        QString idempotencyKey;
        DictationLogValues log;
    };

    // A dictation whose recording the Workbench does not hold yet, from the start of its road until its
    // file is handed over or removed: what a quit must not lose.
    struct UnsettledDictation {
        enum class Stage {
            Invalid,
            OnItsRoad,   // transcribing (either road); the file is the road's own recording
            AwaitingLog, // pasted from the cloud; the file waits for its log row
            HandingOff,  // the Workbench's copy, on its way to it
        };
        Stage stage = Stage::Invalid;
        KeptRecording recording;
    };
    [[nodiscard]] UnsettledDictation *unsettled(const QString &audioPath);
    // Ends the entry of `audioPath`; false when a quit has taken the dictation over (its file is then the
    // Workbench's, not the road's to hand over or remove).
    bool settle(const QString &audioPath);
    // Gives the hand-offs on their way to the Workbench, oldest first.
    void deliverHandOffs();

    void installCallbacks();

    // A stopped meeting: the transcription and the save start when a user is signed in.
    void finishMeeting(const MeetingRecordingService::RecordingResult &result, const QDateTime &startedAt);
    void handleMeetingStoppedOnItsOwn(const MeetingRecordingService::RecordingResult &result);
    void handleMeetingRecordingFailed(const MeetingRecordingError &error);
    void saveMeeting(MeetingRecordingService::RecordingResult result, QString accessToken, QDateTime startedAt,
                     std::optional<MeetingTranscriptionService::TranscriptionResult> transcription);

    void startRecording();
    // The microphone went away under a dictation: it ends as a cancel does, and says why in the log.
    void handleRecordingFailed(const QString &error);
    void armRecordingTimers();
    void cancelRecordingTimers();
    void hideOverlay();

    QCoro::Task<> processRecording(QString audioPath, std::optional<AppContext> context, QString appName,
                                   std::optional<QByteArray> windowPicture, std::optional<QString> screenText);
    // How the cloud road ended: the dictation finished, or the offline road takes over, with the reason
    // (none when the mode was switched to offline while the token was fetched).
    struct CloudRoadOutcome {
        bool finished = false;
        std::optional<QString> fallbackReason;

        static CloudRoadOutcome finishedRun() { return {true, std::nullopt}; }
        static CloudRoadOutcome fallBack(std::optional<QString> reason) { return {false, std::move(reason)}; }
    };
    QCoro::Task<CloudRoadOutcome> runCloudRoad(DictationRun run);
    QCoro::Task<> runOfflineRoad(DictationRun run, std::optional<QString> fallbackReason);
    void finishOfflineRun(const DictationRun &run);
    void finishRun();
    // Pastes a dictation and lists it in the history; a paste the application has not taken by the bound,
    // or never takes, is marked there and told on the overlay, and a late one is marked as such.
    void pasteAndRecord(const QString &text, Transcription record, const QString &appName,
                        std::function<void()> keystrokeSent = {});
    void markPaste(const QUuid &id, const QString &appName, PasteOutcome outcome);

    QCoro::Task<> reportUsageAndLog(UsageReport report);
    QCoro::Task<> reloadLogsAfterDelay();
    // Copies the recording for the Workbench and hands the copy over; nothing when the copy fails.
    void handOffToWorkbench(const QString &audioPath, std::optional<QByteArray> windowPicture,
                            std::optional<AppContext> context, double durationSeconds);

    AppEnvironment m_env;
    // Oldest first. Declared before the services, so that a road they end while they go still finds it.
    QList<UnsettledDictation> m_unsettled;

    std::unique_ptr<AudioRecordingService> m_recorder;
    std::unique_ptr<GroqTranscriptionService> m_groqSTT;
    std::unique_ptr<OpenAITranscriptionService> m_openaiSTT;
    std::unique_ptr<BackendTranscriptionService> m_backendSTT;
    std::unique_ptr<HotkeyManager> m_hotkeyManager;
    std::unique_ptr<TranscriptionHistory> m_history;
    std::unique_ptr<SupabaseManager> m_supabase;
    std::unique_ptr<BackendAPIService> m_backendAPI;
    std::unique_ptr<BackendDictateService> m_backendDictate;
    std::unique_ptr<LocalWhisperTranscriptionService> m_localWhisperSTT;
    std::unique_ptr<RegexCleanupService> m_regexCleanup;
    std::unique_ptr<HaikuCleanupService> m_haikuCleanup;
    std::unique_ptr<OllamaCleanupService> m_ollamaCleanup;
    // Helpers of the recording control and the pipeline, built from the environment.
    std::unique_ptr<ContextCapture> m_contextCapture;
    std::unique_ptr<TextInserter> m_textInserter;
    bool m_closing = false; // the destructor runs: a paste still waiting ends without an overlay

    DictationMode m_dictationMode = DictationMode::offline;
    CleanupLevel m_cleanupLevel = CleanupLevel::standard;
    QPointer<RecordingOverlayController> m_overlayController;
    QPointer<WorkbenchSink> m_workbench;

    std::unique_ptr<MeetingRecordingService> m_meetingRecorder;
    std::unique_ptr<MeetingTranscriptionService> m_meetingTranscription;
    bool m_isMeetingRecording = false;
    bool m_isMeetingTranscribing = false;
    std::optional<QString> m_meetingTranscriptText;
    std::optional<QString> m_meetingTranscriptionError;
    QList<MeetingRecord> m_meetings;
    bool m_isLoadingMeetings = false;
    std::optional<QDateTime> m_meetingStartedAt;
    bool m_meetingStartUnderWay = false;
    std::optional<QString> m_localMeetingAudio;
    int m_localMeetingsMore = 0;
    std::optional<QString> m_meetingStopCause;
    // Whose meetings the tab shows, and a count that moves whenever that user changes.
    QString m_meetingsUserId;
    quint64 m_meetingsGeneration = 0;

    AppStatus m_status = AppStatus::loadingModel;
    bool m_showRecordingWidget = false;
    bool m_ollamaAvailable = false;
    std::optional<qint64> m_creditBalanceUnits;
    bool m_insufficientCredits = false;
    QList<DictationLog> m_recentDictationLogs;
    bool m_isLoadingLogs = false;
    // Whose dictation log the list shows, and a count that moves whenever that user changes, so that a
    // page asked for by an earlier user is dropped when it arrives.
    QString m_logsUserId;
    quint64 m_logsGeneration = 0;
    bool m_restoringSession = false;
    bool m_hasMoreLogs = true;
    int m_logOffset = 0;
    bool m_showTimeWarning = false;
    std::unique_ptr<ScheduledCall> m_recordingTimeoutTask;
    std::unique_ptr<ScheduledCall> m_timeWarningTask;
    std::optional<QByteArray> m_contextScreenshot;
    std::optional<QString> m_contextAccessibilityText;
    std::optional<AppContext> m_appContext;
    std::unique_ptr<ScheduledCall> m_graceTask;

    std::unique_ptr<BackendCleanupService> m_backendCleanup;
};
