#include "core/AudioRecordingService.h"

// Stand-in until the microphone recorder lands: it never starts.
AudioRecordingService::AudioRecordingService(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

AudioRecordingService::~AudioRecordingService() = default;

bool AudioRecordingService::startRecording()
{
    return false;
}

std::optional<QString> AudioRecordingService::stopRecording()
{
    return std::nullopt;
}
