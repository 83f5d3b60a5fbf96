#include "state/AppState.h"

#include "core/Config.h"
#include "core/HotkeyManager.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "core/PipelineLog.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "services/BackendAPIService.h"
#include "services/DictationLogger.h"
#include "services/GroqTranscriptionService.h"
#include "services/HaikuCleanupService.h"
#include "services/OllamaCleanupService.h"
#include "services/OpenAITranscriptionService.h"
#include "services/SupabaseManager.h"
#include "platform/Async.h"

#include <QPointer>

using namespace std::chrono_literals;

QCoro::Task<> AppState::startup()
{
    QPointer<AppState> self(this);

    if (!m_hotkeyManager->eventTapActive())
        scheduleEventTapRetry();

    m_supabase->configure();
    // The first page follows below, after the balance: the restored session does not start a load of its own.
    m_restoringSession = true;
    co_await m_supabase->restoreSession();
    if (!self)
        co_return;
    m_restoringSession = false;
    // Meetings an earlier run left unfinished; it runs beside the rest of the start-up.
    detach(recoverMeetings());
    co_await refreshCreditBalance();
    if (!self)
        co_return;
    co_await loadRecentDictationLogs();
    if (!self)
        co_return;

    if (canUseOnline()) {
        setDictationMode(DictationMode::online);
        qCInfo(lcPipeline, "[STARTUP] Signed in with credits — defaulting to online mode");
    } else {
        qCInfo(lcPipeline, "[STARTUP] Offline mode — signed in: %s, credits: %s", boolText(m_supabase->session().has_value()),
               m_insufficientCredits ? "insufficient" : "ok");
    }

    if (const auto key = configValue(QStringLiteral("GROQ_API_KEY")))
        m_groqSTT->setApiKey(*key);
    if (const auto key = configValue(QStringLiteral("OPENAI_API_KEY")))
        m_openaiSTT->setApiKey(*key);
    if (const auto key = configValue(QStringLiteral("ANTHROPIC_API_KEY")))
        m_haikuCleanup->setApiKey(*key);

    co_await m_groqSTT->refreshReadiness();
    co_await m_openaiSTT->refreshReadiness();
    if (!self)
        co_return;
    co_await loadLocalModel();
    if (!self)
        co_return;

    bool available = co_await m_ollamaCleanup->checkOllamaAvailable();
    if (!self)
        co_return;
    if (!available) {
        detach(m_ollamaCleanup->startOllamaServer());
        co_await sleepFor(*m_env.clock, 3s);
        if (!self)
            co_return;
        available = co_await m_ollamaCleanup->checkOllamaAvailable();
        if (!self)
            co_return;
    }
    setOllamaAvailable(available);
    qCInfo(lcPipeline, "[PIPELINE] Cleanup mode: %s, Ollama available: %s",
           m_dictationMode == DictationMode::online ? "haiku" : "regex", boolText(m_ollamaAvailable));
}

QCoro::Task<> AppState::loadLocalModel()
{
    QPointer<AppState> self(this);
    // A second run (onboarding, then the set-up, or a retry) may find a dictation under way: only a status
    // that is not busy with a recording is taken over by the model load.
    const bool ownsStatus = m_status == AppStatus::idle || m_status == AppStatus::loadingModel;
    if (ownsStatus)
        setStatus(AppStatus::loadingModel);
    co_await m_localWhisperSTT->loadModel();
    if (!self)
        co_return;
    if (ownsStatus && m_status == AppStatus::loadingModel)
        setStatus(AppStatus::idle);
}

void AppState::scheduleEventTapRetry()
{
    // The timer lives in a holder that destroys itself once the tap is active or AppState is gone.
    struct Retry : QObject {
        std::unique_ptr<ScheduledCall> timer;
    };
    QPointer<AppState> weak(this);
    QMetaObject::invokeMethod(this, [weak] {
        if (!weak)
            return;
        auto *retry = new Retry;
        QPointer<Retry> holder(retry);
        retry->setParent(weak);
        retry->timer = weak->m_env.clock->callEvery(std::chrono::milliseconds(2000), retry, [weak, holder] {
            if (!holder)
                return;
            if (!weak) {
                holder->deleteLater();
                return;
            }
            weak->m_hotkeyManager->retryEventTapIfNeeded();
            if (weak->m_hotkeyManager->eventTapActive()) {
                holder->timer->cancel();
                holder->deleteLater();
            }
        });
    }, Qt::QueuedConnection);
}

QCoro::Task<> AppState::refreshCreditBalance()
{
    QPointer<AppState> self(this);
    const auto session = m_supabase->session();
    if (!session) {
        setCreditBalanceUnits(std::nullopt);
        co_return;
    }
    // Declared first and assigned: g++ 12 loses a reference count when a coroutine initialises a local
    // from a co_await.
    std::optional<CreditBalance> balance;
    balance = co_await m_backendAPI->fetchBalance(session->accessToken);
    if (!self || !balance)
        co_return;
    setCreditBalanceUnits(balance->units);
    setInsufficientCredits(balance->units < 1);
}

QCoro::Task<> AppState::loadRecentDictationLogs()
{
    QPointer<AppState> self(this);
    const auto session = m_supabase->session();
    if (!session) {
        setRecentDictationLogs({});
        setHasMoreLogs(false);
        co_return;
    }
    setLoadingLogs(true);
    const quint64 generation = m_logsGeneration;
    // The paging position changes only with a page that arrived, so a failed reload never makes
    // "Show More" repeat rows that are already listed.
    std::optional<QList<DictationLog>> rows;
    rows = co_await DictationLogger::fetchDictationLogs(logPageSize, 0, session->accessToken);
    if (!self || generation != m_logsGeneration)
        co_return;
    if (rows) {
        setLogOffset(0);
        const int count = int(rows->size());
        setRecentDictationLogs(*rows);
        setHasMoreLogs(count == logPageSize);
        setLogOffset(count);
    }
    setLoadingLogs(false);
}

QCoro::Task<> AppState::loadMoreDictationLogs()
{
    QPointer<AppState> self(this);
    if (m_isLoadingLogs || !m_hasMoreLogs)
        co_return;
    const auto session = m_supabase->session();
    if (!session)
        co_return;
    setLoadingLogs(true);
    const quint64 generation = m_logsGeneration;
    std::optional<QList<DictationLog>> rows;
    rows = co_await DictationLogger::fetchDictationLogs(logPageSize, m_logOffset, session->accessToken);
    if (!self || generation != m_logsGeneration)
        co_return;
    if (rows) {
        const int count = int(rows->size());
        setRecentDictationLogs(m_recentDictationLogs + *rows);
        setHasMoreLogs(count == logPageSize);
        setLogOffset(m_logOffset + count);
    }
    setLoadingLogs(false);
}

void AppState::followSessionWithLogs()
{
    const auto &session = m_supabase->session();
    const QString user = session ? session->userId : QString();
    if (user == m_logsUserId)
        return;
    m_logsUserId = user;
    ++m_logsGeneration;
    setRecentDictationLogs({});
    setHasMoreLogs(false);
    setLogOffset(0);
    setLoadingLogs(false);
    if (session && !m_restoringSession)
        detach(loadRecentDictationLogs());
}
