#pragma once

#include "engine/Result.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

namespace quorvel::engine {

// Reads a RIFF/WAVE file of 16-bit PCM, mono, 16 kHz (what the application records) into floats in [-1, 1).
// Every chunk length is checked against the file; anything else is rejected with a clear error.
[[nodiscard]] Result<std::vector<float>> readWavFile(const std::filesystem::path &file);
[[nodiscard]] Result<std::vector<float>> readWavBytes(std::span<const std::byte> bytes);

} // namespace quorvel::engine
