#include "state/AppState.h"

#include "core/AppVersion.h"
#include "core/AudioRecordingService.h"
#include "core/Config.h"
#include "core/PipelineLog.h"
#include "core/WorkbenchSink.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/Observable.h"
#include "platform/TempFolder.h"
#include "services/BackendDictateService.h"
#include "services/DictationLogger.h"
#include "services/UserId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The hand-offs report under the log writer's own category, where its other messages are.
QUORVEL_LOGGING_CATEGORY(lcHandoffLog, "DictationLogger")

namespace {

void logMissingCredentials()
{
    qCCritical(lcHandoffLog, "Cannot log dictation — missing Supabase credentials or access token");
}

std::optional<QString> categoryOf(const std::optional<AppContext> &context)
{
    if (!context)
        return std::nullopt;
    return rawValue(context->category);
}

} // namespace

QCoro::Task<> AppState::reportUsageAndLog(UsageReport report)
{
    // The report comes first so that the row can carry what the dictation cost.
    QPointer<AppState> self(this);
    UsageOutcome usage;
    usage = co_await m_backendDictate->reportUsage(
        report.sttProvider, report.cleanupModel, report.audioDurationS, report.sttMs, report.cleanupMs,
        report.cleanupInputTokens >= 1 ? std::optional<qint64>(report.cleanupInputTokens) : std::nullopt,
        report.cleanupOutputTokens >= 1 ? std::optional<qint64>(report.cleanupOutputTokens) : std::nullopt,
        report.idempotencyKey, report.log.accessToken);

    DictationLogValues log = std::move(report.log);
    if (usage.usage) {
        log.costUnits = usage.usage->costUnits;
        log.sttCostUnits = usage.usage->sttCostUnits;
        log.cleanupCostUnits = usage.usage->cleanupCostUnits;
    }
    // After a resend with a refreshed token the one we started with has expired, whether the resend worked
    // or not: the row and its audio go out with the new one.
    if (usage.refreshedAccessToken)
        log.accessToken = *usage.refreshedAccessToken;
    const QString audioPath = log.audioPath;
    if (!self)
        co_return; // the process is ending: the recording stays for the next start to take in
    self->submitDictationLog(std::move(log));
    if (self->settle(audioPath))
        QFile::remove(audioPath);
}

void AppState::submitDictationLog(DictationLogValues values)
{
    const std::optional<QString> baseUrl = configValue(u"SUPABASE_URL"_s);
    const std::optional<QString> publicKey = configValue(u"SUPABASE_ANON_KEY"_s);
    if (!baseUrl || !publicKey || values.accessToken.isEmpty()) {
        logMissingCredentials();
        return;
    }

    std::optional<QString> userId = DictationLogger::userIdFromAccessToken(values.accessToken);
    // The id names the storage path of the audio ("<user id>/..."): only a real user id may, and the row
    // carries none that the storage would refuse.
    const bool userIdRefused = userId && !isUserId(*userId);
    if (userIdRefused)
        userId.reset();
    std::optional<QByteArray> audio;
    QFile file(values.audioPath);
    if (file.open(QIODevice::ReadOnly))
        audio = file.readAll();
    if (!audio || file.error() != QFileDevice::NoError) {
        audio.reset();
        qCCritical(lcHandoffLog, "Cannot read audio file for upload — logging without audio");
    } else if (userIdRefused) {
        qCCritical(lcHandoffLog, "User ID in JWT is not a UUID — logging without audio");
    } else if (!userId) {
        qCCritical(lcHandoffLog, "Cannot extract user ID from JWT — logging without audio");
    }

    if (audio && userId) {
        DictationLogDetails details;
        details.cleanedText = values.cleanedText;
        details.sttProvider = values.sttProvider;
        details.sttMs = values.sttMs;
        details.cleanupMs = values.cleanupMs;
        details.totalMs = values.totalMs;
        details.appContext = categoryOf(values.context);
        details.audioDurationS = values.audioDurationS;
        details.screenText = values.screenText;
        details.cleanupModel = values.cleanupModel;
        details.networkOverheadMs = values.networkOverheadMs;
        details.costUnits = values.costUnits;
        details.sttCostUnits = values.sttCostUnits;
        details.cleanupCostUnits = values.cleanupCostUnits;
        details.cleanupInputTokens = values.cleanupInputTokens;
        details.cleanupOutputTokens = values.cleanupOutputTokens;
        details.fallbackReason = values.fallbackReason;
        const qint64 size = audio->size();
        detach(DictationLogger::logDictationWithAudio(
            DictationLogger::audioObjectName(*userId, m_env.clock->now()), *baseUrl, values.accessToken, *publicKey,
            std::move(*audio), size, values.rawText, rawValue(values.cleanupLevel), *userId, appVersionString(),
            std::move(details)));
        return;
    }

    // The row alone: the configuration is looked up again, as it may have gone meanwhile.
    const std::optional<QString> rowBaseUrl = configValue(u"SUPABASE_URL"_s);
    const std::optional<QString> rowPublicKey = configValue(u"SUPABASE_ANON_KEY"_s);
    if (!rowBaseUrl || !rowPublicKey) {
        logMissingCredentials();
        return;
    }
    detach(DictationLogger::logDictation(*rowBaseUrl, values.rawText, rawValue(values.cleanupLevel),
                                         appVersionString(), userId, values.cleanedText, values.sttProvider,
                                         values.sttMs, values.cleanupMs, values.totalMs, categoryOf(values.context),
                                         std::nullopt, values.accessToken, *rowPublicKey));
}

void AppState::refreshLogsAfterDelay()
{
    detach(reloadLogsAfterDelay());
}

QCoro::Task<> AppState::reloadLogsAfterDelay()
{
    // Lets the new row reach the hosted backend before the first page is read again.
    QPointer<AppState> self(this);
    Clock &clock = *m_env.clock;
    co_await sleepFor(clock, 1s);
    if (!self)
        co_return;
    co_await self->loadRecentDictationLogs();
}

QStringList AppState::findLeftoverHandOffCopies(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    QStringList copies;
    for (const QString &name : dir.entryList({kWorkbenchCopyPrefix + u"*.wav"_s}, QDir::Files | QDir::Hidden, QDir::Name))
        copies.append(dir.filePath(name));
    return copies;
}

AppState::UnsettledDictation *AppState::unsettled(const QString &audioPath)
{
    const auto found = std::find_if(m_unsettled.begin(), m_unsettled.end(), [&](const UnsettledDictation &dictation) {
        return dictation.recording.audioPath == audioPath;
    });
    return found == m_unsettled.end() ? nullptr : &*found;
}

bool AppState::settle(const QString &audioPath)
{
    return m_unsettled.removeIf([&](const UnsettledDictation &dictation) {
        return dictation.recording.audioPath == audioPath;
    }) > 0;
}

void AppState::handOffToWorkbench(const QString &audioPath, std::optional<QByteArray> windowPicture,
                                  std::optional<AppContext> context, double durationSeconds)
{
    const QString folder = m_env.tempFolder.isEmpty() ? privateTempFolder() : m_env.tempFolder;
    const QString copyPath = QDir(folder).filePath(kWorkbenchCopyPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".wav"_s);
    // A Workbench entry without its audio would be useless and misleading: nothing is handed over.
    if (folder.isEmpty() || !QFile::copy(audioPath, copyPath))
        return;
    QFile::setPermissions(copyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Handed over from the event loop; until then a quit gives the copy to the Workbench itself.
    m_unsettled.append({UnsettledDictation::Stage::HandingOff,
                        KeptRecording{copyPath, QString(), durationSeconds, std::move(windowPicture), std::move(context)}});
    postToGuiThread(this, [this] { deliverHandOffs(); });
}

void AppState::deliverHandOffs()
{
    for (qsizetype i = 0; i < m_unsettled.size();) {
        if (m_unsettled.at(i).stage != UnsettledDictation::Stage::HandingOff) {
            ++i;
            continue;
        }
        const KeptRecording handed = m_unsettled.takeAt(i).recording;
        // The Workbench removes the copy once its store holds the audio (or keeps it under a name of its own).
        if (m_workbench)
            m_workbench->addRecordingFromPipeline(handed.audioPath, handed.windowPicture, handed.context,
                                                  handed.durationSeconds.value_or(0.0));
        else
            QFile::remove(handed.audioPath);
    }
}

QList<KeptRecording> AppState::endDictationsForQuit()
{
    assertGuiThread();
    QList<KeptRecording> kept;
    for (UnsettledDictation &dictation : m_unsettled)
        kept.append(std::move(dictation.recording));
    m_unsettled.clear();

    if (m_status != AppStatus::recording)
        return kept;
    cancelRecordingTimers();
    m_recorder->setOnAudioChunk({});
    const std::optional<QString> audioPath = m_recorder->stopRecording();
    const double duration = m_recorder->recordingDuration();
    setShowRecordingWidget(false);
    setStatus(AppStatus::idle);
    if (!audioPath)
        return kept;
    if (duration < minimumRecordingDuration) {
        QFile::remove(*audioPath);
        qCInfo(lcPipeline, "[PIPELINE] Quit during a recording of %ss, too short to be a dictation: removed %s",
               qUtf8Printable(formatSeconds(duration, 2)), qUtf8Printable(*audioPath));
        return kept;
    }
    kept.append(KeptRecording{*audioPath, kQuitWhileRecordingNote, duration, m_contextScreenshot, m_appContext});
    return kept;
}
