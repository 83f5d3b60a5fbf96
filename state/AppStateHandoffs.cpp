#include "state/AppState.h"

#include "core/AppVersion.h"
#include "core/Config.h"
#include "core/WorkbenchSink.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/TempFolder.h"
#include "services/BackendDictateService.h"
#include "services/DictationLogger.h"
#include "services/UserId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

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
    if (self)
        self->submitDictationLog(std::move(log));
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

int AppState::removeStaleWorkbenchCopies(const QString &folder, const QDateTime &now)
{
    if (folder.isEmpty())
        return 0;
    const QDir dir(folder);
    int removed = 0;
    const QFileInfoList copies = dir.entryInfoList({kWorkbenchCopyPrefix + u"*.wav"_s}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &copy : copies) {
        if (copy.lastModified().secsTo(now) > 24 * 60 * 60)
            removed += QFile::remove(copy.absoluteFilePath()) ? 1 : 0;
    }
    return removed;
}

namespace {

// The Workbench's copy of a dictation until the Workbench has it: removed when the hand-off never happens
// (no Workbench by then, or the application quits first).
struct HandOffCopy {
    QString path;
    explicit HandOffCopy(QString copyPath)
        : path(std::move(copyPath))
    {
    }
    HandOffCopy(const HandOffCopy &) = delete;
    HandOffCopy &operator=(const HandOffCopy &) = delete;
    ~HandOffCopy()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

void AppState::handOffToWorkbench(const QString &audioPath, std::optional<QByteArray> windowPicture,
                                  std::optional<AppContext> context, double durationSeconds)
{
    const QString folder = m_env.tempFolder.isEmpty() ? privateTempFolder() : m_env.tempFolder;
    const QString copyPath = QDir(folder).filePath(kWorkbenchCopyPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".wav"_s);
    // A Workbench entry without its audio would be useless and misleading: nothing is handed over.
    if (folder.isEmpty() || !QFile::copy(audioPath, copyPath))
        return;
    QFile::setPermissions(copyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    auto copy = std::make_shared<HandOffCopy>(copyPath);
    QPointer<WorkbenchSink> workbench = m_workbench;
    postToGuiThread(this, [workbench, copy, windowPicture = std::move(windowPicture), context = std::move(context),
                           durationSeconds] {
        // The Workbench removes the copy once its store holds the audio (or keeps it under a name of its own).
        if (workbench)
            workbench->addRecordingFromPipeline(std::exchange(copy->path, QString()), windowPicture, context,
                                                durationSeconds);
    });
}
