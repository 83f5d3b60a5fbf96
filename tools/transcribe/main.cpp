// quorvel-transcribe: transcribes a 16 kHz mono 16-bit WAV file with a Whisper model file and prints the text.
#include "engine/Engine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    using namespace quorvel::engine;
    bool verbose = false;
    int threads = 0;
    std::string modelPath;
    std::string wavPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v" || arg == "--verbose")
            verbose = true;
        else if (arg == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (modelPath.empty())
            modelPath = arg;
        else if (wavPath.empty())
            wavPath = arg;
    }
    if (modelPath.empty() || wavPath.empty()) {
        std::fprintf(stderr, "usage: quorvel-transcribe [--verbose] [--threads n] <model.bin> <audio.wav>\n");
        return 2;
    }
    const auto loadStart = std::chrono::steady_clock::now();
    auto model = loadModel(modelPath);
    if (!model) {
        std::fprintf(stderr, "quorvel-transcribe: %s\n", model.error().message.c_str());
        return 1;
    }
    const std::chrono::duration<double> loadTime = std::chrono::steady_clock::now() - loadStart;
    if (verbose)
        std::fprintf(stderr, "%s\n", describeKernels(*model.value()).c_str());
    Session session(model.value(), threads);
    auto transcript = session.transcribeFile(wavPath);
    if (!transcript) {
        std::fprintf(stderr, "quorvel-transcribe: %s\n", transcript.error().message.c_str());
        return 1;
    }
    if (verbose) {
        for (const auto &segment : transcript->segments)
            std::fprintf(stderr, "[%7.2f → %7.2f] T=%.1f avg=%.2f %s\n", segment.start, segment.end, segment.temperature,
                         segment.averageLogProb, segment.text.c_str());
        const auto &t = transcript->timings;
        std::fprintf(stderr, "load %.2f s, mel %.2f s, encode %.2f s, decode %.2f s; %d windows, %d fallbacks, %d tokens\n",
                     loadTime.count(), t.mel.count(), t.encode.count(), t.decode.count(), t.windows, t.fallbacks, t.sampledTokens);
    }
    std::printf("%s\n", transcript->text().c_str());
    return 0;
}
