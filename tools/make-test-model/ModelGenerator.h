#pragma once

#include "engine/Result.h"
#include "engine/model/WeightTypes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::tools {

// The shape of a random-weight Whisper model file. Speed does not depend on the weights, so a file of a
// published model's shape stands in for it in benchmarks; tiny shapes serve the tests.
struct ModelShape {
    int vocabSize = 51865;
    int audioContext = 1500;
    int width = 64;
    int audioHeads = 2;
    int audioLayers = 2;
    int textContext = 448;
    int textHeads = 2;
    int textLayers = 2;
    int melBins = 80;
    int fileType = 1;          // 0 f32, 1 f16, 2002 q4_0, 2003 q4_1, 2007 q8_0, 2008 q5_0, 2009 q5_1
    float weightScale = 0.02f;
    std::uint64_t seed = 1;

    [[nodiscard]] static ModelShape toy();           // width 64, 2 + 2 layers: for tests
    [[nodiscard]] static ModelShape tiny();
    [[nodiscard]] static ModelShape base();
    [[nodiscard]] static ModelShape largeV3Turbo();
    [[nodiscard]] static bool named(const std::string &name, ModelShape &shape);
};

// The file-level type code for a weight type name ("f32", "f16", "q8_0", "q5_0", …); -1 if unknown.
[[nodiscard]] int fileTypeForName(const std::string &name);

using ByteSink = std::function<bool(const void *data, std::size_t size)>;

// Writes a model file: hyperparameters from `shape`, mel filters and vocabulary from the template file (a
// model file without tensors), then every tensor with random weights. 128-bin filters, which the templates
// do not hold, are computed (Slaney mel scale, as the published ones).
[[nodiscard]] engine::Result<void> generateModel(const ModelShape &shape, const std::filesystem::path &templateFile,
                                                 const ByteSink &sink);
[[nodiscard]] engine::Result<void> writeModelFile(const ModelShape &shape, const std::filesystem::path &templateFile,
                                                  const std::filesystem::path &output);
[[nodiscard]] engine::Result<std::vector<std::byte>> buildModelBytes(const ModelShape &shape,
                                                                     const std::filesystem::path &templateFile);

// The template that holds the vocabulary for a vocabulary size, inside a test data folder.
[[nodiscard]] std::filesystem::path templateFor(const std::filesystem::path &dataFolder, int vocabSize);

// The test data folder of the source tree this program was built from (tests/data): the tools' default `--data`.
[[nodiscard]] std::filesystem::path sourceTestData();

} // namespace quorvel::tools
