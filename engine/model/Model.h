#pragma once

#include "engine/model/Bf16.h"
#include "engine/runtime/ComputePath.h"
#include "engine/runtime/InstructionSet.h"
#include "engine/model/Vocabulary.h"
#include "engine/model/WeightTypes.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quorvel::engine {

// The header of a model file, in file order.
struct Hyperparameters {
    std::int32_t vocabSize = 0;
    std::int32_t audioContext = 0;
    std::int32_t audioWidth = 0;
    std::int32_t audioHeads = 0;
    std::int32_t audioLayers = 0;
    std::int32_t textContext = 0;
    std::int32_t textWidth = 0;
    std::int32_t textHeads = 0;
    std::int32_t textLayers = 0;
    std::int32_t melBins = 0;
    std::int32_t fileType = 0;
};

// bf16 weights in the blocked layout of the matrix units (see TileWeightPacking.h), 64-byte aligned.
struct PackedWeights {
    struct Free {
        void operator()(Bf16 *values) const { std::free(values); }
    };
    std::unique_ptr<Bf16[], Free> values;
    int paddedInputs = 0;
    int paddedOutputs = 0;
};

// A matrix as the model file stores it: one row per output, each row `inputs` values in `type` (whole blocks
// of a quantized type), rows back to back, 64-byte aligned. The products read it in this form (a decoded
// token's) or convert it just before they run (the encoder's); no other copy of it is kept.
struct StoredMatrix {
    struct Free {
        void operator()(std::byte *bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::byte[], Free> bytes;
    WeightType type = WeightType::F32;
    std::size_t rowBytes = 0;

    [[nodiscard]] const std::byte *row(int output) const { return bytes.get() + static_cast<std::size_t>(output) * rowBytes; }
};

// y = x·Wᵀ + b, W [outputs × inputs]. `bias` is empty where the layer has none.
struct Linear {
    StoredMatrix weight;
    std::vector<float> bias;
    int inputs = 0;
    int outputs = 0;
};

struct LayerNormWeights {
    std::vector<float> weight;
    std::vector<float> bias;
};

struct EncoderBlock {
    LayerNormWeights attentionNorm;
    Linear query, key, value, out;
    LayerNormWeights mlpNorm;
    Linear mlpUp, mlpDown;
};

struct DecoderBlock {
    LayerNormWeights attentionNorm;
    Linear query, key, value, out;
    LayerNormWeights crossNorm;
    Linear crossQuery, crossKey, crossValue, crossOut;
    LayerNormWeights mlpNorm;
    Linear mlpUp, mlpDown;
};

// The weights: matrices (and the convolutions) in the file's own type, everything else in f32.
struct ModelWeights {
    Linear conv1;   // [width × 3·mels], column c·3 + j = tap j of input channel c
    Linear conv2;   // [width × 3·width]
    std::vector<float> encoderPositions;   // [audioContext × width]
    std::vector<EncoderBlock> encoderBlocks;
    LayerNormWeights encoderNorm;
    std::vector<float> decoderPositions;   // [textContext × width]
    Linear tokenEmbedding;                 // [vocabSize × width], also the output projection
    std::vector<DecoderBlock> decoderBlocks;
    LayerNormWeights decoderNorm;
};

// A loaded model: immutable, shared by every session that runs on it.
class Model {
public:
    Model(Hyperparameters hyperparameters, std::vector<float> melFilters, Vocabulary vocabulary,
          ModelWeights weights, WeightType matrixType, std::uint64_t fileBytes, EngineChoice choice)
        : m_hyperparameters(hyperparameters)
        , m_melFilters(std::move(melFilters))
        , m_vocabulary(std::move(vocabulary))
        , m_weights(std::move(weights))
        , m_matrixType(matrixType)
        , m_fileBytes(fileBytes)
        , m_choice(choice)
    {
    }

    [[nodiscard]] const Hyperparameters &hyperparameters() const { return m_hyperparameters; }
    [[nodiscard]] const std::vector<float> &melFilters() const { return m_melFilters; }   // [melBins × 201]
    [[nodiscard]] const Vocabulary &vocabulary() const { return m_vocabulary; }
    [[nodiscard]] const ModelWeights &weights() const { return m_weights; }
    [[nodiscard]] WeightType matrixType() const { return m_matrixType; }
    [[nodiscard]] std::uint64_t fileBytes() const { return m_fileBytes; }
    [[nodiscard]] int width() const { return m_hyperparameters.audioWidth; }
    [[nodiscard]] ComputePath computePath() const { return m_choice.path; }
    // The level of the kernels its products dispatch to.
    [[nodiscard]] InstructionSet instructionSet() const { return m_choice.instructionSet; }

private:
    Hyperparameters m_hyperparameters;
    std::vector<float> m_melFilters;
    Vocabulary m_vocabulary;
    ModelWeights m_weights;
    WeightType m_matrixType;
    std::uint64_t m_fileBytes;
    EngineChoice m_choice;
};

} // namespace quorvel::engine
