#include "core/LocalWhisperTranscriptionService.h"

// Stand-in until the engine service lands: the model never loads.
LocalWhisperTranscriptionService::LocalWhisperTranscriptionService(const AppEnvironment &env, QObject *parent)
    : TranscriptionProvider(parent)
    , m_env(env)
{
}

QCoro::Task<> LocalWhisperTranscriptionService::loadModel()
{
    co_return;
}

QCoro::Task<std::optional<TranscriptionResult>> LocalWhisperTranscriptionService::transcribe(QString)
{
    co_return std::nullopt;
}
