// quorvel-dictation-latency-bench: what a user waits for on the offline road. A recording of real speech goes
// through the real recorder, LocalWhisperTranscriptionService, the Whisper engine and the dictation pipeline;
// the figure is recording stop → paste keystroke. The model is a random-weight file of a published shape (speed
// does not depend on the weights), so decoding runs a fixed number of tokens per window.
//
//   quorvel-dictation-latency-bench <model.bin> <speech.wav> [--seconds 10] [--tokens 40] [--runs 5] [--threads n]
//
// QUORVEL_ENGINE_PATH=fp32|bf16|int8 picks the engine's compute path (QUORVEL_ENGINE_ISA caps the level).
#include "core/LocalWhisperTranscriptionService.h"
#include "engine/audio/WavReader.h"
#include "platform/Clock.h"
#include "platform/whisper/WhisperSpeechEngine.h"
#include "state/AppState.h"

#include "DiscardingWorkbench.h"
#include "EventLoopWait.h"
#include "FakeKeySynthesizer.h"
#include "FakePasteboard.h"
#include "FakeMicrophone.h"
#include "IsolatedAppEnvironment.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The real engine on a file of our choosing, whatever model variant the service asks for.
class FileSpeechEngine final : public SpeechEngine
{
public:
    FileSpeechEngine(QString path, int threads, int tokens)
        : m_path(std::move(path))
        , m_whisper(nullptr, threads)
    {
        m_whisper.setFixedTokensForBenchmarks(tokens);
    }
    QCoro::Task<Creation> createEngine(SpeechEngineConfiguration) override { return m_whisper.loadModelFile(m_path); }

private:
    QString m_path;
    WhisperSpeechEngine m_whisper;
};

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QUORVEL_BENCH_LOG"))
        QLoggingCategory::setFilterRules(QStringLiteral("com.quorvel.app.*=false"));
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: quorvel-dictation-latency-bench <model.bin> <speech.wav> [--seconds 10] [--tokens 40] "
                             "[--runs 5] [--threads n]\n");
        return 2;
    }
    double seconds = 10;
    int tokens = 40, runs = 5, threads = 0;
    for (int i = 3; i + 1 < arguments.size(); i += 2) {
        const QString &name = arguments[i];
        const double value = arguments[i + 1].toDouble();
        if (name == u"--seconds") seconds = value;
        else if (name == u"--tokens") tokens = int(value);
        else if (name == u"--runs") runs = int(value);
        else if (name == u"--threads") threads = int(value);
    }
    auto speech = quorvel::engine::readWavFile(arguments[2].toStdString());
    if (!speech) {
        std::fprintf(stderr, "%s\n", speech.error().message.c_str());
        return 1;
    }
    const auto sampleCount = std::min<std::size_t>(speech->size(), std::size_t(seconds * 16000));

    TestEnvironment environment;
    SystemClock clock;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    std::optional<SteadyClock::time_point> keystrokeAt;
    keys.setOnPaste([&keystrokeAt] { keystrokeAt = SteadyClock::now(); });
    FileSpeechEngine engine(arguments[1], threads, tokens);
    FakeMicrophone *microphone = nullptr;

    AppEnvironment env = isolatedAppEnvironment(environment, clock);
    QDir().mkpath(env.tempFolder);
    env.pasteboard = &pasteboard;
    env.keySynthesizer = &keys;
    env.speechEngine = &engine;
    env.makeMicrophone = [&microphone]() -> std::unique_ptr<MicrophoneCapture> {
        auto created = std::make_unique<FakeMicrophone>();
        if (!microphone)   // the dictation recorder's; the meeting recorder makes one later
            microphone = created.get();
        return created;
    };
    AppState state(env);
    DiscardingWorkbench workbench;
    state.setWorkbench(&workbench);
    const auto loadStarted = SteadyClock::now();
    bool loaded = false;
    QCoro::connect(state.localWhisperSTT().loadModel(), &state, [&loaded] { loaded = true; });
    (void)runEventLoopUntil([&loaded] { return loaded; }, 600000);
    if (!state.localWhisperSTT().hasEngine()) {
        std::fprintf(stderr, "the model did not load: %s\n", qPrintable(state.localWhisperSTT().loadError()));
        return 1;
    }
    std::printf("model loaded in %.0f ms; %.1f s recordings, %d tokens per window\n",
                millisecondsBetween(loadStarted, SteadyClock::now()), double(sampleCount) / 16000, tokens);
    state.setStatus(AppStatus::idle);

    std::vector<double> toKeystroke;
    for (int run = 0; run < runs; ++run) {
        keystrokeAt.reset();
        state.handleFnDown();
        if (state.status() != AppStatus::recording) {
            std::fprintf(stderr, "recording did not start\n");
            return 1;
        }
        QElapsedTimer wait;   // a recording must last a second by the clock
        wait.start();
        (void)runEventLoopUntil([&microphone] { return microphone && microphone->isRunning(); }, 30000);
        for (std::size_t at = 0; at < sampleCount; at += 1600)
            microphone->deliverSamples(std::vector<float>(speech->begin() + std::ptrdiff_t(at),
                                                          speech->begin() + std::ptrdiff_t(std::min(sampleCount, at + 1600))));
        (void)runEventLoopUntil([&wait] { return wait.elapsed() >= 1000; }, 1000);

        const auto stoppedAt = SteadyClock::now();
        state.stopRecordingAndProcess();
        (void)runEventLoopUntil([&] { return state.status() == AppStatus::idle && keystrokeAt; }, 120000);
        if (!keystrokeAt) {
            std::fprintf(stderr, "nothing was pasted (clipboard: %s)\n", qPrintable(pasteboard.plainText().value_or(QString())));
            return 1;
        }
        toKeystroke.push_back(millisecondsBetween(stoppedAt, *keystrokeAt));
        std::printf("run %d: recording stop -> paste keystroke %.0f ms\n", run + 1, toKeystroke.back());
    }
    std::sort(toKeystroke.begin(), toKeystroke.end());
    std::printf("recording stop -> paste keystroke: best %.0f ms, median %.0f ms over %d runs\n", toKeystroke.front(),
                toKeystroke[toKeystroke.size() / 2], runs);
    return 0;
}
