#include "state/AppState.h"

#include "core/AudioRecordingService.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "core/PipelineLog.h"
#include "state/RecordingOverlayController.h"
#include "core/RegexCleanupService.h"
#include "core/TextInserter.h"
#include "core/TranscriptionHistory.h"
#include "core/TranscriptionProvider.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "services/BackendDictateService.h"
#include "services/SupabaseManager.h"

#include <QFile>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The cloud road needs a balance that was not fetched yet or is above this many units.
constexpr qint64 kCreditGuardUnits = 10000;

QString upperCaseUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Built outside the coroutines: g++ 12 mishandles aggregate temporaries inside a coroutine body.
Transcription historyRecord(const QString &rawText, const QString &cleanedText, const QDateTime &now,
                            double durationSeconds, DictationMode mode)
{
    Transcription record;
    record.id = QUuid::createUuid();
    record.rawText = rawText;
    record.cleanedText = cleanedText;
    record.timestamp = now;
    record.durationSeconds = durationSeconds;
    record.cleanupMode = rawValue(mode == DictationMode::online ? CleanupMode::haiku : CleanupMode::regex);
    return record;
}

QByteArray categoryName(const std::optional<AppContext> &context)
{
    return context ? rawValue(context->category).toUtf8() : QByteArrayLiteral("none");
}

} // namespace

QCoro::Task<> AppState::processRecording(QString audioPath, std::optional<AppContext> context, QString appName,
                                         std::optional<QByteArray> windowPicture, std::optional<QString> screenText)
{
    DictationRun run;
    run.startedAt = m_env.clock->monotonicNow();
    run.cleanupLevel = m_cleanupLevel;
    run.recordingDuration = m_recorder->recordingDuration();
    run.audioPath = std::move(audioPath);
    run.context = std::move(context);
    run.appName = std::move(appName);
    run.windowPicture = std::move(windowPicture);
    run.screenText = std::move(screenText);
    // From here until its file is handed over or removed, a quit keeps this dictation in the Workbench.
    m_unsettled.append({UnsettledDictation::Stage::OnItsRoad,
                        KeptRecording{run.audioPath, kQuitWhileTranscribingNote, run.recordingDuration,
                                      run.windowPicture, run.context}});

    qCInfo(lcPipeline, "[PIPELINE] Starting — app: %s (%s), audio duration: %ss, mode: %s", qUtf8Printable(run.appName),
           categoryName(run.context).constData(), qUtf8Printable(formatSeconds(run.recordingDuration, 1)),
           qUtf8Printable(rawValue(m_dictationMode)));

    QPointer<AppState> self(this);
    std::optional<QString> fallbackReason;
    if (m_dictationMode == DictationMode::online) {
        // Declared first and assigned: g++ 12 loses a reference count when a coroutine initialises a
        // local of class type from a co_await (so every awaited result below is assigned, not initialised).
        CloudRoadOutcome outcome;
        outcome = co_await runCloudRoad(run);
        if (!self || outcome.finished)
            co_return;
        fallbackReason = outcome.fallbackReason;
    }
    co_await runOfflineRoad(std::move(run), std::move(fallbackReason));
}

QCoro::Task<AppState::CloudRoadOutcome> AppState::runCloudRoad(DictationRun run)
{
    QPointer<AppState> self(this);
    Clock &clock = *m_env.clock;

    std::optional<QString> token;
    token = co_await m_supabase->getFreshAccessToken();
    if (!self)
        co_return CloudRoadOutcome::finishedRun();
    if (!token || token->isEmpty()) {
        // A switch to offline during the wait makes this an ordinary offline dictation.
        if (m_dictationMode != DictationMode::online)
            co_return CloudRoadOutcome::fallBack(std::nullopt);
        qCCritical(lcPipeline, "[PIPELINE] No access token — falling back to offline");
        co_return CloudRoadOutcome::fallBack(u"no_token"_s);
    }
    if (m_creditBalanceUnits && *m_creditBalanceUnits <= kCreditGuardUnits) {
        qCCritical(lcPipeline, "[PIPELINE] Insufficient credits (%lld units) — falling back to offline",
                   *m_creditBalanceUnits);
        co_return CloudRoadOutcome::fallBack(u"credit_guard"_s);
    }

    const QString cleanupModel = run.cleanupLevel == CleanupLevel::light ? u"none"_s : u"haiku"_s;
    const auto dictateStart = clock.monotonicNow();
    DictateOutcome outcome;
    outcome = co_await m_backendDictate->dictate(run.audioPath, u"groq"_s, cleanupModel,
                                                               rawValue(run.cleanupLevel), run.windowPicture,
                                                               run.screenText, run.context, *token);
    if (!self)
        co_return CloudRoadOutcome::finishedRun();
    const qint64 roundTripMs = wholeMilliseconds(Clock::secondsBetween(dictateStart, clock.monotonicNow()));
    // After a resend with a refreshed token the one we fetched has expired: every later call uses the new one.
    if (outcome.refreshedAccessToken)
        token = outcome.refreshedAccessToken;

    if (!outcome.result || outcome.result->rawText.isEmpty()) {
        const QString kind = outcome.errorKind.value_or(u"empty_result"_s);
        qCCritical(lcPipeline, "[PIPELINE] Dictate failed (%s) — falling back to offline", qUtf8Printable(kind));
        co_return CloudRoadOutcome::fallBack(kind);
    }
    const DictateResult result = std::move(*outcome.result);

    QString text;
    // A blank cleaned text is no cleanup: pasting it would lose the dictation. The transcript goes through
    // the text rules instead, as at the light level.
    const bool serverCleaned = result.cleanedText && !result.cleanedText->trimmed().isEmpty();
    if (run.cleanupLevel != CleanupLevel::light && result.cleanedText && !serverCleaned)
        qCWarning(lcPipeline, "[PIPELINE] Server cleanup returned no text — cleaning the transcript with the rules");
    if (run.cleanupLevel == CleanupLevel::light || (result.cleanedText && !serverCleaned)) {
        text = co_await m_regexCleanup->clean(result.rawText);
        if (!self)
            co_return CloudRoadOutcome::finishedRun();
    } else {
        text = result.cleanedText.value_or(result.rawText);
    }

    const auto pasteStart = clock.monotonicNow();
    pasteAndRecord(text, historyRecord(result.rawText, text, clock.now(), run.recordingDuration, m_dictationMode),
                   run.appName);
    const double pasteSeconds = Clock::secondsBetween(pasteStart, clock.monotonicNow());

    const double totalSeconds = Clock::secondsBetween(run.startedAt, clock.monotonicNow());
    const qint64 totalMs = wholeMilliseconds(totalSeconds);
    const qint64 networkOverheadMs = roundTripMs - result.sttMs - result.cleanupMs;
    qCInfo(lcPipeline,
           "[PIPELINE] Dictate complete: %ss total (roundtrip=%lldms, stt=%lldms, cleanup=%lldms, "
           "network_overhead=%lldms, paste=%ss)",
           qUtf8Printable(formatSeconds(totalSeconds, 2)), roundTripMs, result.sttMs, result.cleanupMs,
           networkOverheadMs, qUtf8Printable(formatSeconds(pasteSeconds, 3)));

    UsageReport report;
    report.sttProvider = result.sttProvider;
    report.cleanupModel = result.cleanupModel;
    report.audioDurationS = result.audioDurationS > 0 ? result.audioDurationS : run.recordingDuration;
    report.sttMs = result.sttMs;
    report.cleanupMs = result.cleanupMs;
    report.cleanupInputTokens = result.cleanupInputTokens;
    report.cleanupOutputTokens = result.cleanupOutputTokens;
    report.idempotencyKey = upperCaseUuid();
    report.log.accessToken = *token;
    report.log.audioPath = run.audioPath;
    report.log.rawText = result.rawText;
    report.log.cleanedText = text;
    report.log.cleanupLevel = run.cleanupLevel;
    report.log.sttProvider = result.sttProvider;
    report.log.sttMs = result.sttMs;
    report.log.cleanupMs = result.cleanupMs;
    report.log.totalMs = totalMs;
    report.log.context = run.context;
    report.log.audioDurationS = run.recordingDuration;
    report.log.screenText = run.screenText;
    report.log.cleanupModel = result.cleanupModel.value_or(cleanupModel);
    report.log.networkOverheadMs = networkOverheadMs;
    if (result.cleanupInputTokens >= 1)
        report.log.cleanupInputTokens = result.cleanupInputTokens;
    if (result.cleanupOutputTokens >= 1)
        report.log.cleanupOutputTokens = result.cleanupOutputTokens;
    // The usage task removes the recording once it has read it for the log row; until then a quit keeps it.
    if (UnsettledDictation *dictation = unsettled(run.audioPath)) {
        dictation->stage = UnsettledDictation::Stage::AwaitingLog;
        dictation->recording.note = kQuitBeforeLogRowNote;
    }
    detach(reportUsageAndLog(std::move(report)));
    refreshLogsAfterDelay();

    finishRun();
    co_return CloudRoadOutcome::finishedRun();
}

QCoro::Task<> AppState::runOfflineRoad(DictationRun run, std::optional<QString> fallbackReason)
{
    QPointer<AppState> self(this);
    Clock &clock = *m_env.clock;

    TranscriptionProvider *provider = nullptr;
    bool fallback = false;
    if (m_dictationMode == DictationMode::online) {
        provider = m_localWhisperSTT.get();
        qCCritical(lcPipeline, "[PIPELINE] Online path failed — falling back to local STT + regex");
        fallback = true;
    } else {
        provider = &transcriptionProvider();
    }
    const QString modelName = provider->modelName();
    const QString modelId = provider->modelId();

    const auto sttStart = clock.monotonicNow();
    std::optional<TranscriptionResult> transcript;
    transcript = co_await provider->transcribe(run.audioPath);
    if (!self)
        co_return;
    const double sttSeconds = Clock::secondsBetween(sttStart, clock.monotonicNow());

    if (!transcript || transcript->text.isEmpty()) {
        qCCritical(lcPipeline, "[PIPELINE] STT (%s) returned nil/empty after %ss", qUtf8Printable(modelName),
                   qUtf8Printable(formatSeconds(sttSeconds, 2)));
        qCCritical(lcPipeline, "[PIPELINE] STT failed after %ss",
                   qUtf8Printable(formatSeconds(Clock::secondsBetween(sttStart, clock.monotonicNow()), 2)));
        finishOfflineRun(run);
        co_return;
    }
    const QString rawText = transcript->text;
    qCInfo(lcPipeline, "[PIPELINE] STT (%s): %ss — %lld chars", qUtf8Printable(modelName),
           qUtf8Printable(formatSeconds(sttSeconds, 2)), perceivedLength(rawText));
    const qint64 sttMs = wholeMilliseconds(sttSeconds);

    const auto cleanupStart = clock.monotonicNow();
    QString cleaned;
    if (run.cleanupLevel == CleanupLevel::light || fallback) {
        cleaned = co_await m_regexCleanup->clean(rawText);
        if (!self)
            co_return;
        qCInfo(lcPipeline, "[PIPELINE] Cleanup (%s): %ss — %lld → %lld chars",
               fallback ? "regex/offline-fallback" : "regex/light",
               qUtf8Printable(formatSeconds(Clock::secondsBetween(cleanupStart, clock.monotonicNow()), 2)),
               perceivedLength(rawText), perceivedLength(cleaned));
    } else {
        // Read now: cloud mode switched on during the transcription picks the cloud's cleanup.
        CleanupProvider &cleanup = cleanupProvider();
        cleaned = co_await cleanup.clean(rawText, run.windowPicture, run.context);
        if (!self)
            co_return;
        qCInfo(lcPipeline, "[PIPELINE] Cleanup (%s/%s): %ss — %lld → %lld chars",
               m_dictationMode == DictationMode::online ? "haiku" : "regex",
               qUtf8Printable(rawValue(run.cleanupLevel)),
               qUtf8Printable(formatSeconds(Clock::secondsBetween(cleanupStart, clock.monotonicNow()), 2)),
               perceivedLength(rawText), perceivedLength(cleaned));
    }
    const qint64 cleanupMs = wholeMilliseconds(Clock::secondsBetween(cleanupStart, clock.monotonicNow()));

    // The paste is done when its keystroke has gone out, a moment after the clipboard was written: both
    // lines measure up to then, while the run goes on meanwhile.
    const auto pasteStart = clock.monotonicNow();
    const auto keystrokeSent = [&clock, pasteStart, startedAt = run.startedAt, sttSeconds] {
        const auto keystrokeAt = clock.monotonicNow();
        const double pasteSeconds = Clock::secondsBetween(pasteStart, keystrokeAt);
        qCInfo(lcPipeline, "[PIPELINE] Paste: %ss", qUtf8Printable(formatSeconds(pasteSeconds, 3)));
        const double totalSeconds = Clock::secondsBetween(startedAt, keystrokeAt);
        qCInfo(lcPipeline, "[PIPELINE] Total: %ss (STT=%ss + Cleanup=%ss + Paste=%ss)",
               qUtf8Printable(formatSeconds(totalSeconds, 2)), qUtf8Printable(formatSeconds(sttSeconds, 2)),
               qUtf8Printable(formatSeconds(totalSeconds - sttSeconds - pasteSeconds, 2)),
               qUtf8Printable(formatSeconds(pasteSeconds, 3)));
    };
    pasteAndRecord(cleaned, historyRecord(rawText, cleaned, clock.now(), run.recordingDuration, m_dictationMode),
                   run.appName, keystrokeSent);
    const double totalSeconds = Clock::secondsBetween(run.startedAt, clock.monotonicNow());

    if (const auto &session = m_supabase->session()) {
        DictationLogValues log;
        log.accessToken = session->accessToken;
        log.audioPath = run.audioPath;
        log.rawText = rawText;
        log.cleanedText = cleaned;
        log.cleanupLevel = run.cleanupLevel;
        log.sttProvider = modelId;
        log.sttMs = sttMs;
        log.cleanupMs = cleanupMs;
        log.totalMs = wholeMilliseconds(totalSeconds);
        log.context = run.context;
        log.audioDurationS = run.recordingDuration;
        log.screenText = run.screenText;
        log.fallbackReason = fallbackReason;
        submitDictationLog(std::move(log));
        refreshLogsAfterDelay();
    }
    finishOfflineRun(run);
}

void AppState::finishOfflineRun(const DictationRun &run)
{
    // A quit took the dictation over: the file is the Workbench's now, even where the store could not take it.
    if (settle(run.audioPath)) {
        // Also after a failed transcription: the Workbench keeps every offline recording.
        if (m_workbench)
            handOffToWorkbench(run.audioPath, run.windowPicture, run.context, run.recordingDuration);
        QFile::remove(run.audioPath);
    }
    finishRun();
}

void AppState::pasteAndRecord(const QString &text, Transcription record, const QString &appName,
                              std::function<void()> keystrokeSent)
{
    QPointer<AppState> self(this);
    // Reported from inside the paste call when it fails at once: marked once the entry is listed.
    const auto listed = std::make_shared<bool>(false);
    const auto finished = [self, id = record.id, appName, listed](PasteOutcome outcome) {
        if (!self)
            return;
        if (*listed) {
            self->markPaste(id, appName, outcome);
            return;
        }
        postToGuiThread(self, [self, id, appName, outcome] {
            if (self)
                self->markPaste(id, appName, outcome);
        });
    };
    m_textInserter->pasteIntoFocusedApp(text, std::move(keystrokeSent), finished);
    m_history->add(std::move(record));
    *listed = true;
}

void AppState::markPaste(const QUuid &id, const QString &appName, PasteOutcome outcome)
{
    const QString application = appName.isEmpty() || appName == "unknown"_L1 ? u"The application"_s : appName;
    const QString notYet = u"Not pasted yet: the text is on the clipboard"_s;
    const auto &items = m_history->items();
    const auto entry = std::find_if(items.begin(), items.end(), [&id](const Transcription &t) { return t.id == id; });
    const bool waited = entry != items.end() && entry->note == notYet;
    QString note;
    switch (outcome) {
    case PasteOutcome::Taken:
        // Only a paste that was reported as waiting gets a word: the rest went as a paste should.
        if (!waited)
            return;
        note = u"Pasted late: "_s + application + u" took the text"_s;
        break;
    case PasteOutcome::NotTakenYet:
        note = notYet;
        break;
    case PasteOutcome::NotTaken:
        note = u"Not pasted: "_s + application + u" did not take the text"_s;
        break;
    case PasteOutcome::TargetEnded:
        note = u"Not pasted: "_s + application + u" quit before taking the text; it is on the clipboard"_s;
        break;
    }
    if (outcome == PasteOutcome::Taken)
        qCInfo(lcPipeline, "[PIPELINE] %s", qUtf8Printable(note));
    else
        qCWarning(lcPipeline, "[PIPELINE] %s", qUtf8Printable(note));
    m_history->setNote(id, note);
    // The overlay tells the moment the paste goes wrong, once; how a waiting one ended is the history's,
    // unless the application has gone: the user may be waiting for it to paste.
    if (!m_overlayController || m_closing)
        return;
    if (outcome == PasteOutcome::TargetEnded)
        m_overlayController->showNotPasted(u"App quit: the text is on the clipboard"_s);
    else if (outcome != PasteOutcome::Taken && !waited)
        m_overlayController->showNotPasted(outcome == PasteOutcome::NotTakenYet ? notYet : QString());
}

void AppState::finishRun()
{
    hideOverlay();
    setStatus(AppStatus::idle);
}
