// quorvel-engine-bench: throughput figures of the Whisper engine on random-weight models of published shapes.
//
//   quorvel-engine-bench --data <shared data folder> [--work <folder>] [--shape base|large-v3-turbo|tiny|toy]
//                        [--type f16|q8_0|q5_0] [--threads n] [--tokens n] [--smoke]
//
// Prints: OpenBLAS sgemm throughput, one 30 s encoder pass (FLOP / time and its share of the sgemm figure),
// real-time factor for 10 s of input, decoder tokens per second, load time and peak resident memory.
// Random weights make a decoder wander, so decoding runs a fixed number of greedy tokens with no fallback and
// no end-of-text stop; the real-time factor counts mel + encoder + cross-attention cache + that many tokens.
#include "engine/AudioEncoder.h"
#include "engine/Engine.h"
#include "engine/LogMel.h"
#include "engine/TensorOps.h"
#include "engine/TextDecoder.h"
#include "engine/ThreadPool.h"
#include "engine/WavReader.h"
#include "tools/make-test-model/ModelGenerator.h"

#include <cblas.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Best of a few runs of the encoder's typical product shapes: OpenBLAS's own threading, or (with a pool) the
// engine's split into per-thread calls.
double gemmGflops(int repeats, engine::ThreadPool *pool = nullptr)
{
    struct Shape { int m, n, k; };
    const Shape shapes[] = {{1500, 1280, 1280}, {1500, 5120, 1280}, {1500, 1280, 5120}};
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    double best = 0.0;
    for (const auto &s : shapes) {
        std::vector<float> a(static_cast<std::size_t>(s.m) * s.k), b(static_cast<std::size_t>(s.n) * s.k), c(static_cast<std::size_t>(s.m) * s.n);
        for (auto &v : a) v = value(random);
        for (auto &v : b) v = value(random);
        for (int r = 0; r < repeats; ++r) {
            const auto start = Clock::now();
            if (pool)
                engine::ops::gemm(*pool, true, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f, c.data(), s.n);
            else
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f, c.data(), s.n);
            const double seconds = secondsSince(start);
            best = std::max(best, 2.0 * s.m * s.n * s.k / seconds / 1e9);
        }
    }
    return best;
}

// Matrix-product FLOPs of one encoder pass (2 per multiply-add).
double encoderFlops(const engine::Hyperparameters &h)
{
    const double s = h.audioWidth, t = h.audioContext, frames = 2.0 * t, mels = h.melBins;
    const double conv = 2.0 * frames * s * 3 * mels + 2.0 * t * s * 3 * s;
    const double block = 8.0 * t * s * s + 4.0 * t * t * s + 16.0 * t * s * s;
    return conv + block * h.audioLayers;
}

} // namespace

int main(int argc, char **argv)
{
    std::string data, work = "/tmp/quorvel-bench", shapeName = "large-v3-turbo", typeName = "f16";
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    int tokens = 100;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--data") data = next();
        else if (arg == "--work") work = next();
        else if (arg == "--shape") shapeName = next();
        else if (arg == "--type") typeName = next();
        else if (arg == "--threads") threads = std::atoi(next().c_str());
        else if (arg == "--tokens") tokens = std::atoi(next().c_str());
        else if (arg == "--smoke") smoke = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (smoke) {
        shapeName = "toy";
        tokens = 5;
    }
    tools::ModelShape shape;
    if (data.empty() || !tools::ModelShape::named(shapeName, shape) || tools::fileTypeForName(typeName) < 0) {
        std::fprintf(stderr, "usage: quorvel-engine-bench --data <shared data folder> [--work folder] [--shape name] "
                             "[--type f16|q8_0|q5_0] [--threads n] [--tokens n] [--smoke]\n");
        return 2;
    }
    shape.fileType = tools::fileTypeForName(typeName);
    std::filesystem::create_directories(work);
    const auto modelPath = std::filesystem::path(work) / ("random-" + shapeName + "-" + typeName + ".bin");
    if (!std::filesystem::exists(modelPath)) {
        const auto start = Clock::now();
        auto written = tools::writeModelFile(shape, tools::templateFor(data, shape.vocabSize), modelPath);
        if (!written) {
            std::fprintf(stderr, "cannot write the model: %s\n", written.error().message.c_str());
            return 1;
        }
        std::printf("generated %s in %.1f s\n", modelPath.c_str(), secondsSince(start));
    }

    // Load first, so that the peak resident figure is the engine's and not the sgemm buffers'.
    auto start = Clock::now();
    auto model = engine::loadModel(modelPath);
    const double loadSeconds = secondsSince(start);
    if (!model) {
        std::fprintf(stderr, "load failed: %s\n", model.error().message.c_str());
        return 1;
    }
    const auto &h = model.value()->hyperparameters();
    const double fileBytes = static_cast<double>(model.value()->fileBytes());
    std::printf("model %s (%s, %.0f MB), load %.2f s (file in the page cache)\n", shapeName.c_str(), typeName.c_str(),
                fileBytes / 1e6, loadSeconds);

    engine::Session session(model.value(), threads);
    auto speech = engine::readWavFile(std::filesystem::path(data) / "speech-en-11s.wav");
    if (!speech) {
        std::fprintf(stderr, "%s\n", speech.error().message.c_str());
        return 1;
    }
    std::vector<float> tenSeconds(speech->begin(), speech->begin() + std::min<std::size_t>(speech->size(), 10 * engine::kSampleRate));
    const double audioSeconds = static_cast<double>(tenSeconds.size()) / engine::kSampleRate;

    // One pass: mel, encoder, cross-attention cache, prompt, fixed number of greedy tokens.
    const int frames = 2 * h.audioContext;
    std::vector<float> features;
    std::vector<float> window(static_cast<std::size_t>(h.melBins) * frames, 0.0f);
    std::vector<float> logits(static_cast<std::size_t>(h.vocabSize));
    double melSeconds = 0, encodeSeconds = 0, crossSeconds = 0, decodeSeconds = 0;
    const int passes = smoke ? 1 : 2;   // the first warms caches and thread pools; the last one counts
    int decoded = 0;
    // The sgemm reference is measured just before and just after the timed pass, and the higher figure counts:
    // on a shared machine the load changes from minute to minute.
    double gemm = 0.0;
    auto measureGemm = [&] {
        openblas_set_num_threads(threads);
        gemm = std::max(gemm, gemmGflops(smoke ? 1 : 5));
        openblas_set_num_threads(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(smoke ? 0 : 500));   // OpenBLAS's workers stop spinning
    };
    for (int pass = 0; pass < passes; ++pass) {
        if (pass == passes - 1)
            measureGemm();
        start = Clock::now();
        const auto mel = engine::logMelSpectrogram(session.pool(), tenSeconds, engine::kChunkSamples, model.value()->melFilters(), h.melBins);
        melSeconds = secondsSince(start);
        const int content = std::min(frames, static_cast<int>(tenSeconds.size() / engine::kHopLength));
        for (int m = 0; m < h.melBins; ++m)
            std::copy_n(mel.values.begin() + static_cast<std::ptrdiff_t>(m) * mel.frames, content,
                        window.begin() + static_cast<std::ptrdiff_t>(m) * frames);
        start = Clock::now();
        if (!session.encoder().encode(window, features))
            return 1;
        encodeSeconds = secondsSince(start);
        start = Clock::now();
        session.decoder().setAudio(features);
        crossSeconds = secondsSince(start);

        const auto &special = model.value()->vocabulary().special();
        std::vector<int> prompt{special.startOfTranscript};
        if (model.value()->vocabulary().isMultilingual())
            prompt = {special.startOfTranscript, special.firstLanguage, special.transcribe};
        const int row[] = {static_cast<int>(prompt.size()) - 1};
        start = Clock::now();
        if (!session.decoder().feed(prompt, row, logits))
            return 1;
        decoded = 0;
        for (; decoded < tokens && session.decoder().cachedTokens() < h.textContext; ++decoded) {
            const int token = static_cast<int>(std::max_element(logits.begin(), logits.begin() + special.endOfText) - logits.begin());
            const int next[] = {token};
            const int first[] = {0};
            if (!session.decoder().feed(next, first, logits))
                return 1;
        }
        decodeSeconds = secondsSince(start);
    }

    const double flops = encoderFlops(h);
    const double engineGflops = flops / encodeSeconds / 1e9;
    const double perToken = decodeSeconds / std::max(1, decoded);
    const double rtfTokens = 40;   // a dense 10 s of English: about 30 words plus timestamps
    const double rtf = (melSeconds + encodeSeconds + crossSeconds + rtfTokens * perToken) / audioSeconds;
    // The engine keeps OpenBLAS at one thread and splits products over its own pool; the reference figure is
    // OpenBLAS's own multi-threaded sgemm with as many threads.
    measureGemm();

    std::printf("threads                 %d\n", threads);
    std::printf("sgemm (OpenBLAS)        %.1f GFLOP/s with %d OpenBLAS threads (encoder's product shapes; best of before/after)\n",
                gemm, threads);
    const double splitGemm = gemmGflops(smoke ? 1 : 5, &session.pool());
    std::printf("sgemm split over pool   %.1f GFLOP/s (the engine's way: single-threaded OpenBLAS per block)\n", splitGemm);
    std::printf("encoder, one 30 s pass  %.3f s for %.1f GFLOP = %.1f GFLOP/s = %.0f%% of sgemm\n", encodeSeconds, flops / 1e9,
                engineGflops, 100.0 * engineGflops / gemm);
    std::printf("mel of 10 s (+30 s pad) %.3f s; cross-attention cache %.3f s\n", melSeconds, crossSeconds);
    std::printf("decoder                 %d tokens in %.3f s = %.1f tokens/s (%.1f ms/token; greedy, no fallback, no stop)\n",
                decoded, decodeSeconds, decoded / decodeSeconds, 1000.0 * perToken);
    std::printf("real-time factor, 10 s  %.3f (mel + encoder + cross cache + %.0f tokens)\n", rtf, rtfTokens);
    std::printf("peak resident memory    %.0f MB = %.2f x the model file\n", peakResidentBytes() / 1e6, peakResidentBytes() / fileBytes);
    return 0;
}
