// quorvel-engine-bench: throughput figures of the Whisper engine on random-weight models of published shapes.
//
//   quorvel-engine-bench [--data <test data folder>] [--work <folder>] [--shape base|large-v3-turbo|tiny|toy]
//                        [--type f16|q8_0|q5_0] [--threads n] [--tokens n] [--rounds n] [--paths fp32,bf16,int8]
//                        [--isa avx2,avxvnni,avx512,amx] [--kernels bf16-tiles,int8-tiles] [--profile] [--smoke]
//
// Loads the model once per compute path and instruction-set cap (each path at the widest level by default;
// a combination the CPU cannot run is left out, saying why), then runs rounds that alternate between them in
// this one process (on a shared machine the load changes from minute to minute, so only figures taken side by side
// compare): one 30 s encoder pass, the cross-attention cache and a fixed number of greedy tokens each.
// `--kernels` runs the bf16 path once per kernel of its many-row products on q8_0 weights (bf16 tiles, int8 tiles
// where AMX-INT8 is usable), on one loaded model, alternating per round like the paths.
// Prints each round, the best and the ratio of each run to the first per round (and in how many rounds its
// encoder was faster); load time; peak resident memory (of all the paths loaded: give one path for a path's own
// figure); OpenBLAS's own sgemm for scale.
// Random weights make a decoder wander, so decoding runs a fixed number of greedy tokens with no fallback and
// no end-of-text stop; the real-time factor counts mel + encoder + cross-attention cache + 40 tokens.
// `--profile`: after the rounds, one more encoder pass of each run on the engine's own timers, broken down by
// operation (the caller's time in it, the pool's calls, i.e. joins, and the threads' busy time in them) and by
// thread (busy, waiting at a join, run delay); give `--threads 1` for the one-thread profile.
// Last, the bytes a token reads (decoder weights as stored, token embedding, cross-attention cache) against
// this machine's streaming rate (all threads summing a buffer far larger than the caches).
#include "engine/network/AudioEncoder.h"
#include "engine/Engine.h"
#include "engine/audio/LogMel.h"
#include "engine/runtime/PassProfile.h"
#include "engine/network/TensorOps.h"
#include "engine/network/TextDecoder.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/runtime/TileUnit.h"
#include "engine/audio/WavReader.h"
#include "engine/kernels/packing/WeightPanels.h"
#include "tools/make-test-model/ModelGenerator.h"

#include <cblas.h>
#include <sys/resource.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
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

struct PathRun {
    engine::ComputePath path = engine::ComputePath::Invalid;
    std::optional<engine::InstructionSet> cap;
    std::optional<engine::ops::ManyRowKernel> kernel;
    std::string name;
    std::shared_ptr<const engine::Model> model;
    std::unique_ptr<engine::Session> session;
    double loadSeconds = 0.0;
    std::vector<double> encode, cross, perToken;
};

// Bytes one decoded token reads: every decoder matrix and the token embedding as stored, the cross-attention
// cache (f16 keys and values of every layer) and the self-attention cache of a short prefix, negligible.
double bytesPerToken(const engine::Model &model)
{
    const auto &w = model.weights();
    const auto &h = model.hyperparameters();
    const auto bytes = [](const engine::Linear &layer) { return static_cast<double>(layer.weight.rowBytes) * layer.outputs; };
    double total = bytes(w.tokenEmbedding);
    for (const auto &b : w.decoderBlocks) {
        for (const auto *layer : {&b.query, &b.key, &b.value, &b.out, &b.crossQuery, &b.crossOut, &b.mlpUp, &b.mlpDown})
            total += bytes(*layer);
    }
    total += 2.0 * 2.0 * h.textLayers * h.audioContext * h.textWidth;
    return total;
}

// The sum of `chunks` runs of 64 floats, with four independent chains so that only the loads limit it.
__attribute__((target("avx2"))) float sumChunks(const float *values, std::int64_t chunks)
{
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps(), c = _mm256_setzero_ps(), d = _mm256_setzero_ps();
    for (std::int64_t i = 0; i < chunks; ++i) {
        const float *p = values + i * 64;
        a = _mm256_add_ps(a, _mm256_add_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)));
        b = _mm256_add_ps(b, _mm256_add_ps(_mm256_loadu_ps(p + 16), _mm256_loadu_ps(p + 24)));
        c = _mm256_add_ps(c, _mm256_add_ps(_mm256_loadu_ps(p + 32), _mm256_loadu_ps(p + 40)));
        d = _mm256_add_ps(d, _mm256_add_ps(_mm256_loadu_ps(p + 48), _mm256_loadu_ps(p + 56)));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(c, d)));
    return lanes[0];
}

// GB/s of all the pool's threads summing a 512 MB buffer, best of five.
double streamingRate(engine::ThreadPool &pool)
{
    const std::size_t count = std::size_t{512} << 20 >> 2;
    std::vector<float> buffer(count, 1.0f);
    double bestRate = 0.0;
    std::atomic<float> sink = 0.0f;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = Clock::now();
        pool.parallelFor(static_cast<std::int64_t>(count / 64), [&](std::int64_t begin, std::int64_t end) {
            sink = sink + sumChunks(buffer.data() + begin * 64, end - begin);
        }, 4096);
        bestRate = std::max(bestRate, static_cast<double>(count) * 4.0 / secondsSince(start) / 1e9);
    }
    return bestRate;
}

// Seconds to convert every matrix one encoder pass multiplies (and the cross-attention cache's keys and
// values) into the form its path's kernel takes: the share of the encoder that keeping the file's type costs.
// `packed`: to blocked bf16 (the bf16 path's), else to f32 rows (the fp32 path's).
double conversionSeconds(engine::ThreadPool &pool, const engine::Model &model, bool packed)
{
    const auto &w = model.weights();
    std::vector<const engine::Linear *> layers{&w.conv1, &w.conv2};
    for (const auto &b : w.encoderBlocks) {
        for (const auto *layer : {&b.query, &b.key, &b.value, &b.out, &b.mlpUp, &b.mlpDown})
            layers.push_back(layer);
    }
    for (const auto &b : w.decoderBlocks) {
        layers.push_back(&b.crossKey);
        layers.push_back(&b.crossValue);
    }
    engine::WeightPanels panels;
    double fastest = 1e9;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const auto start = Clock::now();
        for (const auto *layer : layers) {
            if (packed)
                (void)panels.asPackedBf16(pool, *layer);
            else
                (void)panels.asFloat(pool, *layer);
        }
        fastest = std::min(fastest, secondsSince(start));
    }
    return fastest;
}

double best(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One encoder pass, the cross-attention cache and `tokens` greedy tokens after the prompt; false on failure.
bool runRound(PathRun &run, const std::vector<float> &window, int tokens)
{
    auto &session = *run.session;
    const auto &h = run.model->hyperparameters();
    engine::AlignedVector<float> features;
    auto start = Clock::now();
    if (!session.encoder().encode(window, features))
        return false;
    run.encode.push_back(secondsSince(start));
    start = Clock::now();
    session.decoder().setAudio(features);
    run.cross.push_back(secondsSince(start));

    const auto &special = run.model->vocabulary().special();
    std::vector<int> prompt{special.startOfTranscript};
    if (run.model->vocabulary().isMultilingual())
        prompt = {special.startOfTranscript, special.firstLanguage, special.transcribe};
    std::vector<float> logits(static_cast<std::size_t>(h.vocabSize));
    const int row[] = {static_cast<int>(prompt.size()) - 1};
    start = Clock::now();
    if (!session.decoder().feed(prompt, row, logits))
        return false;
    int decoded = 0;
    for (; decoded < tokens && session.decoder().cachedTokens() < h.textContext; ++decoded) {
        const int token = static_cast<int>(std::max_element(logits.begin(), logits.begin() + special.endOfText) - logits.begin());
        const int next[] = {token};
        const int first[] = {0};
        if (!session.decoder().feed(next, first, logits))
            return false;
    }
    run.perToken.push_back(secondsSince(start) / std::max(1, decoded));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string data = tools::sourceTestData().string(), work = "/tmp/quorvel-bench", shapeName = "large-v3-turbo", typeName = "f16", pathNames, isaNames, kernelNames;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    int tokens = 100;
    int rounds = 3;
    bool smoke = false;
    bool profile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--data") data = next();
        else if (arg == "--work") work = next();
        else if (arg == "--shape") shapeName = next();
        else if (arg == "--type") typeName = next();
        else if (arg == "--threads") threads = std::atoi(next().c_str());
        else if (arg == "--tokens") tokens = std::atoi(next().c_str());
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(next().c_str()));
        else if (arg == "--paths") pathNames = next();
        else if (arg == "--isa") isaNames = next();
        else if (arg == "--kernels") kernelNames = next();
        else if (arg == "--smoke") smoke = true;
        else if (arg == "--profile") profile = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (smoke) {
        shapeName = "toy";
        tokens = 5;
        rounds = 1;
    }
    std::vector<PathRun> runs;
    if (pathNames.empty())
        pathNames = engine::bf16ProductsAvailable() ? "fp32,bf16" : "int8,fp32";
    const auto split = [](const std::string &list) {
        std::vector<std::string> parts;
        for (std::size_t from = 0; from <= list.size();) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            parts.push_back(list.substr(from, comma - from));
            from = comma + 1;
        }
        return parts;
    };
    std::vector<std::optional<engine::InstructionSet>> caps{std::nullopt};
    if (!isaNames.empty()) {
        caps.clear();
        for (const auto &name : split(isaNames)) {
            const auto cap = engine::instructionSetFromName(name);
            if (!cap) {
                std::fprintf(stderr, "unknown instruction set %s (avx2, avxvnni, avx512, amx)\n", name.c_str());
                return 2;
            }
            caps.push_back(cap);
        }
    }
    std::vector<std::optional<engine::ops::ManyRowKernel>> kernels{std::nullopt};
    if (!kernelNames.empty()) {
        kernels.clear();
        for (const auto &name : split(kernelNames)) {
            if (name == "bf16-tiles") {
                kernels.push_back(engine::ops::ManyRowKernel::Bf16Tiles);
            } else if (name == "int8-tiles") {
                kernels.push_back(engine::ops::ManyRowKernel::Int8Tiles);
            } else {
                std::fprintf(stderr, "unknown kernel %s (bf16-tiles, int8-tiles)\n", name.c_str());
                return 2;
            }
        }
    }
    for (const auto &name : split(pathNames)) {
        const auto path = engine::computePathFromName(name);
        if (!path) {
            std::fprintf(stderr, "unknown path in %s (fp32, bf16, int8, int8-bf16)\n", pathNames.c_str());
            return 2;
        }
        for (const auto &cap : caps) {
            // The many-row kernel is the bf16 path's choice; the other paths run once.
            for (const auto &kernel : *path == engine::ComputePath::Bf16 ? kernels : decltype(kernels){std::nullopt}) {
                PathRun run;
                run.path = *path;
                run.cap = cap;
                run.kernel = kernel;
                runs.push_back(std::move(run));
            }
        }
    }
    tools::ModelShape shape;
    if (data.empty() || !tools::ModelShape::named(shapeName, shape) || tools::fileTypeForName(typeName) < 0) {
        std::fprintf(stderr, "usage: quorvel-engine-bench [--data <test data folder>] [--work folder] [--shape name] "
                             "[--type f16|q8_0|q5_0] [--threads n] [--tokens n] [--rounds n] [--paths fp32,bf16,int8] "
                             "[--isa avx2,avxvnni,avx512,amx] [--kernels bf16-tiles,int8-tiles] [--profile] [--smoke]\n");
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
    double fileBytes = 0.0;
    for (auto it = runs.begin(); it != runs.end();) {
        auto &run = *it;
        // Runs that differ only in their kernel share one loaded model.
        const auto loaded = std::find_if(runs.begin(), it, [&](const PathRun &other) { return other.path == run.path && other.cap == run.cap; });
        const auto start = Clock::now();
        auto model = loaded != it ? engine::Result<std::shared_ptr<const engine::Model>>(loaded->model)
                                  : engine::loadModel(modelPath, run.path, run.cap);
        run.loadSeconds = secondsSince(start);
        if (!model) {
            std::printf("left out: %s%s%s: %s\n", std::string(engine::computePathName(run.path)).c_str(), run.cap ? " at " : "",
                        run.cap ? std::string(engine::instructionSetName(*run.cap)).c_str() : "", model.error().message.c_str());
            it = runs.erase(it);
            continue;
        }
        run.model = model.value();
        run.name = std::string(engine::computePathName(run.path)) + "/" + std::string(engine::instructionSetName(run.model->instructionSet()));
        run.session = std::make_unique<engine::Session>(run.model, threads);
        if (run.kernel) {
            const bool int8 = *run.kernel == engine::ops::ManyRowKernel::Int8Tiles;
            run.name += int8 ? "/int8-tiles" : "/bf16-tiles";
            if (const auto onTiles = run.session->runOnTiles(engine::tiles::TileUnit::MatrixUnit, *run.kernel); !onTiles) {
                std::printf("left out: %s: %s\n", run.name.c_str(), onTiles.error().message.c_str());
                it = runs.erase(it);
                continue;
            }
        }
        fileBytes = static_cast<double>(run.model->fileBytes());
        std::printf("model %s (%s, %.0f MB) on %s: load %.2f s (file in the page cache)\n", shapeName.c_str(),
                    typeName.c_str(), fileBytes / 1e6, run.name.c_str(), run.loadSeconds);
        ++it;
    }
    if (runs.empty())
        return 1;
    const auto &h = runs.front().model->hyperparameters();

    auto speech = engine::readWavFile(std::filesystem::path(data) / "speech-en-11s.wav");
    if (!speech) {
        std::fprintf(stderr, "%s\n", speech.error().message.c_str());
        return 1;
    }
    std::vector<float> tenSeconds(speech->begin(), speech->begin() + std::min<std::size_t>(speech->size(), 10 * engine::kSampleRate));
    const double audioSeconds = static_cast<double>(tenSeconds.size()) / engine::kSampleRate;
    auto start = Clock::now();
    const auto mel = engine::logMelSpectrogram(runs.front().session->pool(), tenSeconds, engine::kChunkSamples,
                                               runs.front().model->melFilters(), h.melBins);
    const double melSeconds = secondsSince(start);
    const int frames = 2 * h.audioContext;
    const int content = std::min(frames, static_cast<int>(tenSeconds.size() / engine::kHopLength));
    std::vector<float> window(static_cast<std::size_t>(h.melBins) * frames, 0.0f);
    for (int m = 0; m < h.melBins; ++m)
        std::copy_n(mel.values.begin() + static_cast<std::ptrdiff_t>(m) * mel.frames, content,
                    window.begin() + static_cast<std::ptrdiff_t>(m) * frames);

    std::printf("threads %d, %d rounds (the first warms caches and threads and is not counted)\n", threads, rounds);
    for (int round = 0; round <= (smoke ? 0 : rounds); ++round) {
        for (auto &run : runs) {
            if (!runRound(run, window, tokens))
                return 1;
            if (round == 0 && !smoke) {
                run.encode.clear();
                run.cross.clear();
                run.perToken.clear();
                continue;
            }
            std::printf("round %d %-12s encoder %.3f s, cross cache %.3f s, %.1f ms/token\n", round, run.name.c_str(),
                        run.encode.back(), run.cross.back(),
                        1000.0 * run.perToken.back());
        }
    }

    const double flops = encoderFlops(h);
    for (const auto &run : runs) {
        const double rtf = (melSeconds + best(run.encode) + best(run.cross) + 40 * best(run.perToken)) / audioSeconds;
        std::printf("%-12s encoder best %.3f s (%.0f GFLOP/s), median %.3f s; decoder best %.1f ms/token (%.1f tokens/s), median "
                    "%.1f ms; real-time factor, 10 s + 40 tokens %.3f\n",
                    run.name.c_str(), best(run.encode), flops / best(run.encode) / 1e9,
                    median(run.encode), 1000.0 * best(run.perToken), 1.0 / best(run.perToken), 1000.0 * median(run.perToken), rtf);
    }
    for (std::size_t other = 1; other < runs.size() && !runs[0].encode.empty(); ++other) {
        std::vector<double> encoderRatios, decoderRatios;
        int faster = 0;
        for (std::size_t i = 0; i < runs[0].encode.size(); ++i) {
            encoderRatios.push_back(runs[other].encode[i] / runs[0].encode[i]);
            decoderRatios.push_back(runs[other].perToken[i] / runs[0].perToken[i]);
            faster += runs[other].encode[i] < runs[0].encode[i] ? 1 : 0;
        }
        std::printf("ratio %s / %s per round: encoder median %.2f (", runs[other].name.c_str(), runs[0].name.c_str(), median(encoderRatios));
        for (const double r : encoderRatios)
            std::printf(" %.2f", r);
        std::printf(" ; encoder faster in %d of %zu rounds), decoder median %.2f (", faster, encoderRatios.size(), median(decoderRatios));
        for (const double r : decoderRatios)
            std::printf(" %.2f", r);
        std::printf(" )\n");
    }
    for (auto &run : runs) {
        if (!profile)
            break;
        engine::PassProfile passProfile;
        auto &pool = run.session->pool();
        engine::AlignedVector<float> features;
        passProfile.start(pool.threadIds());
        pool.setProfile(&passProfile);
        const bool encoded = run.session->encoder().encode(window, features);
        pool.setProfile(nullptr);
        passProfile.stop();
        if (!encoded)
            return 1;
        std::printf("profile %s, %d threads: one encoder pass %.3f s\n%s", run.name.c_str(), pool.size(), passProfile.wallSeconds(),
                    engine::formatProfile(passProfile).c_str());
    }
    for (auto &run : runs) {
        const bool bf16 = run.model->computePath() == engine::ComputePath::Bf16;
        const double seconds = conversionSeconds(run.session->pool(), *run.model, bf16);
        std::printf("%-12s converting the weights of one window's products %.3f s = %.1f %% of the best encoder pass "
                    "(to %s; to %s it takes %.3f s)\n",
                    run.name.c_str(), seconds, 100.0 * seconds / best(run.encode), bf16 ? "bf16" : "f32", bf16 ? "f32" : "bf16",
                    conversionSeconds(run.session->pool(), *run.model, !bf16));
    }
    std::printf("mel of 10 s (+30 s pad) %.3f s\n", melSeconds);
    std::printf("peak resident memory    %.0f MB = %.2f x the model file%s\n", peakResidentBytes() / 1e6,
                peakResidentBytes() / fileBytes, runs.size() > 1 ? " (all runs loaded)" : "");
    if (!smoke) {
        const double rate = streamingRate(runs.front().session->pool());
        const double bytes = bytesPerToken(*runs.front().model);
        std::printf("streaming read %.1f GB/s (%d threads); a token reads %.0f MB\n", rate, threads, bytes / 1e6);
        for (const auto &run : runs) {
            const double reached = bytes / best(run.perToken) / 1e9;
            std::printf("%-12s best token %.1f GB/s = %.0f %% of streaming\n", run.name.c_str(), reached, 100.0 * reached / rate);
        }
        openblas_set_num_threads(threads);
        std::printf("sgemm (OpenBLAS)        %.1f GFLOP/s with %d OpenBLAS threads (encoder's product shapes, best)\n",
                    gemmGflops(5), threads);
    }
    return 0;
}
