#pragma once

#include "platform/SpeechEngine.h"

class ModelDownloader;

// The speech engine on our own Whisper inference: the model comes from the downloader's cache (downloaded
// when missing), is loaded once and shared by every transcription; each transcription runs on the
// background pool with a session of its own.
class WhisperSpeechEngine final : public SpeechEngine
{
public:
    // `threadCount` per transcription; 0 = one per core.
    explicit WhisperSpeechEngine(ModelDownloader *downloader, int threadCount = 0);

    [[nodiscard]] QCoro::Task<Creation> createEngine(SpeechEngineConfiguration configuration) override;

    // Loads a model file directly, for tools and tests that bring their own file.
    [[nodiscard]] QCoro::Task<Creation> loadModelFile(QString path);

private:
    ModelDownloader *m_downloader;
    int m_threadCount;
};
