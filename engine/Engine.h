#pragma once

// The on-device Whisper engine. Load a model once, share it, and give each concurrent transcription its own
// Session:
//
//     auto model = quorvel::engine::loadModel(path);            // Result<std::shared_ptr<const Model>>
//     quorvel::engine::Session session(model.value());
//     auto transcript = session.transcribeFile(wav, {});       // Result<Transcript>
//
// Nothing here throws; failures come back as Error values. The library uses no Qt.

#include "engine/runtime/KernelReport.h"
#include "engine/model/Model.h"
#include "engine/Result.h"
#include "engine/runtime/TileUnit.h"
#include "engine/Transcript.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace quorvel::engine {

class ThreadPool;
class AudioEncoder;
class TextDecoder;
namespace ops {
enum class ManyRowKernel;   // TensorOps.h
}

// Reads and validates a ggml Whisper model file (f32, f16, q4_0, q4_1, q5_0, q5_1 or q8_0 weights), keeping
// its matrices in the file's type, on one thread per core. The model runs on `path` with the widest kernels
// at or below `cap` (by default the environment's choice, see InstructionSet.h, else the widest this CPU has;
// the path follows from the level). Asking for the bf16 path without AMX-BF16 matrix units, or below an `amx`
// cap, or naming an unknown path or level in the environment, fails with UnsupportedType.
[[nodiscard]] Result<std::shared_ptr<const Model>> loadModel(const std::filesystem::path &file,
                                                             std::optional<ComputePath> path = std::nullopt,
                                                             std::optional<InstructionSet> cap = std::nullopt);

// One transcription at a time: holds the caches and scratch memory of a run. Sessions on the same model may
// run on different threads at once; one Session is used by one thread at a time.
class Session {
public:
    // threadCount 0 = one per core.
    explicit Session(std::shared_ptr<const Model> model, int threadCount = 0);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // 16 kHz mono samples in [-1, 1].
    [[nodiscard]] Result<Transcript> transcribe(std::span<const float> samples, const DecodeOptions &options = {},
                                                std::stop_token stop = {});
    // A 16-bit PCM mono 16 kHz WAV file.
    [[nodiscard]] Result<Transcript> transcribeFile(const std::filesystem::path &wav, const DecodeOptions &options = {},
                                                    std::stop_token stop = {});

    [[nodiscard]] const Model &model() const { return *m_model; }
    // The parts, for tests and benchmarks that look at one stage.
    [[nodiscard]] ThreadPool &pool() { return *m_pool; }
    [[nodiscard]] AudioEncoder &encoder() { return *m_encoder; }
    [[nodiscard]] TextDecoder &decoder() { return *m_decoder; }
    // For tests and benchmarks: the encoder and the cross-attention cache run as on the bf16 path, whatever path the
    // model was loaded on, their tile kernels carried out by `unit` (the stand-in runs the path on CPUs without
    // AMX), their products on q8_0 weights on `kernel`. Refused (UnsupportedType, nothing changed) where this CPU
    // cannot carry out that kernel on that unit.
    [[nodiscard]] Result<void> runOnTiles(tiles::TileUnit unit, ops::ManyRowKernel kernel);

private:
    std::shared_ptr<const Model> m_model;
    std::unique_ptr<ThreadPool> m_pool;
    std::unique_ptr<AudioEncoder> m_encoder;
    std::unique_ptr<TextDecoder> m_decoder;
};

} // namespace quorvel::engine
