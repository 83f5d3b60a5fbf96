#pragma once

#include "platform/SpeechEngine.h"

#include <functional>

class ModelDownloader;
struct ModelSource;

// The speech engine on our own Whisper inference: the model comes from the downloader's cache (downloaded
// when missing), is loaded once and shared by every transcription; each transcription runs on the
// background pool on a session kept between transcriptions (its threads and buffers are set up once).
class WhisperSpeechEngine final : public SpeechEngine
{
public:
    // The published file of a model variant; none for a variant this engine does not know.
    using SourceTable = std::function<std::optional<ModelSource>(const QString &variant)>;

    // `threadCount` per transcription; 0 = one per core. `sources` defaults to the downloader's own table.
    explicit WhisperSpeechEngine(ModelDownloader *downloader, int threadCount = 0, SourceTable sources = {});

    [[nodiscard]] QCoro::Task<Creation> createEngine(SpeechEngineConfiguration configuration) override;

    // Loads a model file directly, for tools and tests that bring their own file.
    [[nodiscard]] QCoro::Task<Creation> loadModelFile(QString path);

    // For benchmarks on random-weight models: engines created afterwards decode exactly `tokens` tokens per
    // window (see engine::DecodeOptions::fixedTokens); 0, the default, decodes as the options say.
    void setFixedTokensForBenchmarks(int tokens) { m_fixedTokens = tokens; }

private:
    ModelDownloader *m_downloader;
    int m_threadCount;
    int m_fixedTokens = 0;
    SourceTable m_sources;
};
