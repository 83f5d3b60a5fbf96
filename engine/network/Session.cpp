#include "engine/Engine.h"

#include "engine/network/AudioEncoder.h"
#include "engine/runtime/AlignedVector.h"
#include "engine/audio/LogMel.h"
#include "engine/model/ModelFile.h"
#include "engine/network/TextDecoder.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/network/Transcriber.h"
#include "engine/audio/WavReader.h"

#include <cmath>
#include <new>
#include <thread>

namespace quorvel::engine {
namespace {

int coreCount()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

class SessionWindowModel final : public WindowModel {
public:
    SessionWindowModel(const Model &model, AudioEncoder &encoder, TextDecoder &decoder)
        : m_model(model)
        , m_encoder(encoder)
        , m_decoder(decoder)
    {
    }
    const Vocabulary &vocabulary() const override { return m_model.vocabulary(); }
    int textContext() const override { return m_model.hyperparameters().textContext; }
    int windowFrames() const override { return 2 * m_model.hyperparameters().audioContext; }
    bool beginWindow(std::span<const float> mel, std::stop_token stop) override
    {
        if (!m_encoder.encode(mel, m_features, stop))
            return false;
        m_decoder.setAudio(m_features);
        return true;
    }
    void clearTokens() override { m_decoder.clearTokens(); }
    Result<void> feed(std::span<const int> tokens, std::span<const int> logitRows, std::span<float> logits) override
    {
        return m_decoder.feed(tokens, logitRows, logits);
    }

private:
    const Model &m_model;
    AudioEncoder &m_encoder;
    TextDecoder &m_decoder;
    AlignedVector<float> m_features;
};

} // namespace

Result<std::shared_ptr<const Model>> loadModel(const std::filesystem::path &file, std::optional<ComputePath> path,
                                               std::optional<InstructionSet> cap)
{
    std::string why;
    auto request = environmentRequest(why);
    if (!request)
        return makeError(ErrorCode::UnsupportedType, why);
    if (path)
        request->path = path;
    if (cap)
        request->cap = cap;
    const auto choice = chooseEngine(*request, why);
    if (!choice)
        return makeError(ErrorCode::UnsupportedType, why);
    ThreadPool pool(coreCount());
    return readModelFile(file, choice->path, &pool, choice->instructionSet);
}

Session::Session(std::shared_ptr<const Model> model, int threadCount)
    : m_model(std::move(model))
    , m_pool(std::make_unique<ThreadPool>(threadCount > 0 ? threadCount : coreCount()))
    , m_encoder(std::make_unique<AudioEncoder>(*m_model, *m_pool))
    , m_decoder(std::make_unique<TextDecoder>(*m_model, *m_pool))
{
}

Session::~Session() = default;

Result<void> Session::runOnTiles(tiles::TileUnit unit, ops::ManyRowKernel kernel)
{
    const bool int8 = kernel == ops::ManyRowKernel::Int8Tiles;
    std::string missing;
    if (unit == tiles::TileUnit::MatrixUnit)
        missing = int8 ? tiles::matrixUnitInt8Missing() : tiles::matrixUnitMissing();
    else if (unit != tiles::TileUnit::VectorStandIn)
        missing = "no tile unit was named";
    else if (!tiles::vectorStandInUsable() || (int8 && !tiles::vectorStandInInt8Usable()))
        missing = int8 ? "this CPU lacks the AVX-512 BF16 and VNNI instructions of the tile kernels' stand-in"
                       : "this CPU lacks the AVX-512 BF16 instructions of the tile kernels' stand-in";
    if (!missing.empty())
        return makeError(ErrorCode::UnsupportedType, "the tile kernels cannot run here: " + missing);
    for (ops::Products *products : {&m_encoder->products(), &m_decoder->products()}) {
        products->path = ComputePath::Bf16;
        products->unit = unit;
        products->manyRows = kernel;
    }
    return {};
}

Result<Transcript> Session::transcribe(std::span<const float> samples, const DecodeOptions &options, std::stop_token stop)
{
    if (auto checked = Transcriber::checkOptions(options, m_model->vocabulary()); !checked)
        return checked.error();
    for (const float sample : samples) {
        if (!std::isfinite(sample))
            return makeError(ErrorCode::BadAudio, "audio holds samples that are not finite numbers");
    }
    try {
        const auto started = std::chrono::steady_clock::now();
        const auto &h = m_model->hyperparameters();
        // 30 s of silence after the audio, as the model saw in training, so the last window ends naturally.
        const MelSpectrogram mel = logMelSpectrogram(*m_pool, samples, kChunkSamples, m_model->melFilters(), h.melBins);
        const auto melTime = std::chrono::steady_clock::now() - started;
        SessionWindowModel windowModel(*m_model, *m_encoder, *m_decoder);
        Transcriber transcriber(windowModel, options);
        auto transcript = transcriber.run(mel, static_cast<int>(samples.size() / kHopLength), stop);
        if (transcript)
            transcript->timings.mel = melTime;
        return transcript;
    } catch (const std::bad_alloc &) {
        return makeError(ErrorCode::OutOfMemory, "not enough memory to transcribe");
    }
}

Result<Transcript> Session::transcribeFile(const std::filesystem::path &wav, const DecodeOptions &options, std::stop_token stop)
{
    auto samples = readWavFile(wav);
    if (!samples)
        return samples.error();
    return transcribe(samples.value(), options, stop);
}

} // namespace quorvel::engine
