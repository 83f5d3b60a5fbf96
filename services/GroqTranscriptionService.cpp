#include "services/GroqTranscriptionService.h"

// Stand-in until the cloud providers land.
GroqTranscriptionService::GroqTranscriptionService(const AppEnvironment &env, QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
{
}

QCoro::Task<> GroqTranscriptionService::refreshReadiness()
{
    setReady(!m_apiKey.isEmpty());
    co_return;
}

QCoro::Task<std::optional<TranscriptionResult>> GroqTranscriptionService::transcribe(QString)
{
    co_return std::nullopt;
}
