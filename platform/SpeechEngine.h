#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// How the on-device engine decodes a recording. The defaults are the options the local speech service
// passes; an engine applies each where it has a counterpart.
struct SpeechDecodingOptions {
    enum class Task { transcribe, translate };

    bool verbose = false;
    Task task = Task::transcribe;
    QString language = QStringLiteral("en");
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<float> windowClipTime = 1.0f;
    std::vector<float> clipTimestamps;
    std::vector<int> promptTokens;
    std::vector<int> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
};

// What an engine is created from: the model variant and the switches of its preparation.
struct SpeechEngineConfiguration {
    QString modelVariant;
    bool verbose = true;
    bool prewarm = true;
    bool download = true;
    // Called on the calling thread while the model file arrives: the bytes the file holds so far (a resumed
    // download starts at what an earlier attempt left) and its full size.
    std::function<void(qint64 received, qint64 total)> downloadProgress;
};

// The file a model variant lives in: where it is fetched from and where the engine looks for it, so that
// a user without network can put it there by hand.
struct SpeechModelLocation {
    QString fileName;
    QUrl sourceUrl;
    QString localPath;
};

// A ready engine holding one loaded model. Concurrent transcriptions are allowed.
class LoadedSpeechEngine
{
public:
    struct Transcription {
        std::optional<QStringList> texts; // one per result, in order; none on failure
        QString error;                    // what went wrong, when texts is none
        bool stopped = false;             // gave up because `stop` was requested
    };

    virtual ~LoadedSpeechEngine() = default;
    // A stop request (from any thread) ends the run at the engine's next check, between layers and
    // decoding steps, and reports it as stopped.
    [[nodiscard]] virtual QCoro::Task<Transcription> transcribe(QString wavPath, SpeechDecodingOptions options,
                                                                std::stop_token stop = {}) = 0;
};

// The on-device speech recognition engine: finds or downloads the named model, prepares and loads it.
class SpeechEngine
{
public:
    struct Creation {
        std::shared_ptr<LoadedSpeechEngine> engine; // null on failure
        QString error;
        std::optional<SpeechModelLocation> model;   // the file of the variant, when the engine knows it
    };

    virtual ~SpeechEngine() = default;
    [[nodiscard]] virtual QCoro::Task<Creation> createEngine(SpeechEngineConfiguration configuration) = 0;
};
