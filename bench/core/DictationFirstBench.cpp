// How much a Workbench transcription that is under way slows a dictation that starts meanwhile.
//
//   bench_dictation_first [--data <test data folder>] [--work <folder>] [--shape base|large-v3-turbo]
//                         [--type f16|q8_0] [--runs n]
//
// The local speech service runs the Workbench's transcriptions on a waiting lane: when a dictation starts, it
// requests the stop of every waiting run (the engine checks between layers and decoding steps) and starts the
// dictation at once, without waiting for the stopped run to end. This program does the same with two engine
// sessions on a random-weight model of a published shape and the tests' 11 s speech sample (tests/data), and prints the
// dictation's time alone, with a waiting run stopped as it starts, and (for comparison) with a waiting run
// left to go on beside it. Every session uses one thread per core, as the application's engine does.
#include "engine/Engine.h"
#include "engine/audio/WavReader.h"
#include "tools/make-test-model/ModelGenerator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel;
using SteadyClock = std::chrono::steady_clock;

namespace {

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    std::string data = tools::sourceTestData().string(), work = "/tmp/quorvel-bench", shapeName = "base", typeName = "q8_0";
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--data") data = value;
        else if (arg == "--work") work = value;
        else if (arg == "--shape") shapeName = value;
        else if (arg == "--type") typeName = value;
        else if (arg == "--runs") runs = std::stoi(value);
    }
    tools::ModelShape shape;
    if (data.empty() || !tools::ModelShape::named(shapeName, shape) || tools::fileTypeForName(typeName) < 0) {
        std::fprintf(stderr, "usage: bench_dictation_first [--data <test data folder>] [--work folder] [--shape name] "
                             "[--type f16|q8_0] [--runs n]\n");
        return 2;
    }
    shape.fileType = tools::fileTypeForName(typeName);
    std::filesystem::create_directories(work);
    const auto modelPath = std::filesystem::path(work) / ("random-" + shapeName + "-" + typeName + ".bin");
    if (!std::filesystem::exists(modelPath)) {
        auto written = tools::writeModelFile(shape, tools::templateFor(data, shape.vocabSize), modelPath);
        if (!written.ok()) {
            std::fprintf(stderr, "cannot write the model: %s\n", written.error().message.c_str());
            return 1;
        }
    }
    auto loaded = engine::loadModel(modelPath);
    auto samples = engine::readWavFile(std::filesystem::path(data) / "speech-en-11s.wav");
    if (!loaded.ok() || !samples.ok()) {
        std::fprintf(stderr, "cannot load the model or the speech sample\n");
        return 1;
    }
    const std::shared_ptr<const engine::Model> model = loaded.value();
    // Random weights make the decoder wander: a bounded number of tokens and no fallbacks keep runs equal.
    engine::DecodeOptions options;
    options.maxFallbacks = 0;
    options.sampleLength = 32;
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.noSpeechThreshold.reset();

    const auto dictation = [&] {
        const auto start = SteadyClock::now();
        engine::Session session(model, 0);
        (void)session.transcribe(samples.value(), options);
        return secondsSince(start);
    };
    // A waiting run already working for `head` when the dictation starts; `stopIt` as the service does.
    const auto dictationBeside = [&](bool stopIt, double head, double &stopLatency) {
        std::stop_source stop;
        std::atomic<bool> ended = false;
        SteadyClock::time_point endedAt;
        std::thread waiting([&] {
            engine::Session session(model, 0);
            (void)session.transcribe(samples.value(), options, stop.get_token());
            endedAt = SteadyClock::now();
            ended = true;
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(head));
        const auto start = SteadyClock::now();
        if (stopIt)
            stop.request_stop();
        const double seconds = dictation();
        waiting.join();
        stopLatency = ended && stopIt ? std::chrono::duration<double>(endedAt - start).count() : 0.0;
        return seconds;
    };

    (void)dictation(); // warm the caches and the pools
    std::vector<double> alone, stopped, beside, latencies;
    const double aloneFirst = dictation();
    for (int run = 0; run < runs; ++run) {
        alone.push_back(run == 0 ? aloneFirst : dictation());
        // Different points of the waiting run: inside the encoder, then inside the decoder.
        const double head = alone.front() * (0.2 + 0.6 * run / std::max(1, runs - 1));
        double latency = 0.0;
        stopped.push_back(dictationBeside(true, head, latency));
        latencies.push_back(latency);
        double unused = 0.0;
        beside.push_back(dictationBeside(false, head, unused));
    }
    const double base = median(alone);
    std::printf("model %s %s, %u threads, 11 s of speech, median of %d\n", shapeName.c_str(), typeName.c_str(),
                std::thread::hardware_concurrency(), runs);
    std::printf("dictation alone                          %.3f s\n", base);
    std::printf("dictation, waiting run stopped as it starts %.3f s (%+.0f %%), the waiting run ended %.3f s later "
                "(slowest %.3f s)\n",
                median(stopped), 100.0 * (median(stopped) / base - 1.0), median(latencies),
                *std::max_element(latencies.begin(), latencies.end()));
    std::printf("dictation beside a waiting run left to go on %.3f s (%+.0f %%)\n", median(beside),
                100.0 * (median(beside) / base - 1.0));
    return 0;
}
