#include "FakeProviders.h"

FakeTranscriptionProvider::FakeTranscriptionProvider(Clock &clock, QString modelId, QString modelName,
                                                     double costUSD, QObject *parent)
    : TranscriptionProvider(parent)
    , m_clock(clock)
    , m_modelId(std::move(modelId))
    , m_modelName(std::move(modelName))
    , m_costUSD(costUSD)
{
    setReady(true);
}

QCoro::Task<std::optional<TranscriptionResult>> FakeTranscriptionProvider::transcribe(QString wavPath)
{
    m_paths.append(wavPath);
    const Answer answer = m_answer;
    ++m_running;
    if (answer.delay > Clock::Duration::zero())
        co_await sleepFor(m_clock, answer.delay);
    --m_running;
    co_return answer.result;
}

FakeCleanupProvider::FakeCleanupProvider(Clock &clock, QString prefix, QObject *parent)
    : CleanupProvider(parent)
    , m_clock(clock)
    , m_prefix(std::move(prefix))
{
}

QCoro::Task<QString> FakeCleanupProvider::clean(QString text, std::optional<QByteArray> windowPicture,
                                                std::optional<AppContext> context)
{
    m_calls.append({text, windowPicture, context});
    const Clock::Duration delay = m_delay;
    if (delay > Clock::Duration::zero())
        co_await sleepFor(m_clock, delay);
    co_return m_prefix + text;
}
