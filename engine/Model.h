#pragma once

#include "engine/Vocabulary.h"
#include "engine/WeightTypes.h"

#include <cstdint>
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

// y = x·Wᵀ + b with W stored row-major as [outputs × inputs]; `bias` is empty where the layer has none.
struct Linear {
    std::vector<float> weight;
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

// All weights in f32 (converted from the file's storage type at load).
struct ModelWeights {
    Linear conv1;   // [width × 3·mels], column c·3 + j = tap j of input channel c
    Linear conv2;   // [width × 3·width]
    std::vector<float> encoderPositions;   // [audioContext × width]
    std::vector<EncoderBlock> encoderBlocks;
    LayerNormWeights encoderNorm;
    std::vector<float> decoderPositions;   // [textContext × width]
    std::vector<float> tokenEmbedding;     // [vocabSize × width], also the output projection
    std::vector<DecoderBlock> decoderBlocks;
    LayerNormWeights decoderNorm;
};

// A loaded model: immutable, shared by every session that runs on it.
class Model {
public:
    Model(Hyperparameters hyperparameters, std::vector<float> melFilters, Vocabulary vocabulary,
          ModelWeights weights, WeightType matrixType, std::uint64_t fileBytes)
        : m_hyperparameters(hyperparameters)
        , m_melFilters(std::move(melFilters))
        , m_vocabulary(std::move(vocabulary))
        , m_weights(std::move(weights))
        , m_matrixType(matrixType)
        , m_fileBytes(fileBytes)
    {
    }

    [[nodiscard]] const Hyperparameters &hyperparameters() const { return m_hyperparameters; }
    [[nodiscard]] const std::vector<float> &melFilters() const { return m_melFilters; }   // [melBins × 201]
    [[nodiscard]] const Vocabulary &vocabulary() const { return m_vocabulary; }
    [[nodiscard]] const ModelWeights &weights() const { return m_weights; }
    [[nodiscard]] WeightType matrixType() const { return m_matrixType; }
    [[nodiscard]] std::uint64_t fileBytes() const { return m_fileBytes; }
    [[nodiscard]] int width() const { return m_hyperparameters.audioWidth; }

private:
    Hyperparameters m_hyperparameters;
    std::vector<float> m_melFilters;
    Vocabulary m_vocabulary;
    ModelWeights m_weights;
    WeightType m_matrixType;
    std::uint64_t m_fileBytes;
};

} // namespace quorvel::engine
