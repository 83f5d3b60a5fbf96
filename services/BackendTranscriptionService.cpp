#include "services/BackendTranscriptionService.h"

BackendTranscriptionService::BackendTranscriptionService(const AppEnvironment &env, QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
{
}

void BackendTranscriptionService::setAccessToken(const QString &token)
{
    if (assignIfChanged(m_accessToken, token))
        Q_EMIT accessTokenChanged();
    setReady(!m_accessToken.isEmpty());
}

void BackendTranscriptionService::setProvider(const QString &provider)
{
    if (assignIfChanged(m_provider, provider))
        Q_EMIT providerChanged();
}

// Stand-in until the backend transcription lands.
QCoro::Task<std::optional<TranscriptionResult>> BackendTranscriptionService::transcribe(QString)
{
    co_return std::nullopt;
}
