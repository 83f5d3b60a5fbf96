#include "services/OpenAITranscriptionService.h"

// Stand-in until the cloud providers land.
OpenAITranscriptionService::OpenAITranscriptionService(const AppEnvironment &env, QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
{
}

QCoro::Task<> OpenAITranscriptionService::refreshReadiness()
{
    setReady(!m_apiKey.isEmpty());
    co_return;
}

QCoro::Task<std::optional<TranscriptionResult>> OpenAITranscriptionService::transcribe(QString)
{
    co_return std::nullopt;
}
