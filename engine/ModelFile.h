#pragma once

#include "engine/Model.h"
#include "engine/Result.h"
#include "engine/ThreadPool.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace quorvel::engine {

inline constexpr std::uint32_t kModelMagic = 0x67676d6c;
inline constexpr int kFrequencyBins = 201;   // 400-point FFT, bins 0…200

// Readers of the ggml Whisper format. Every count, size and offset is checked against the input's length
// before it is used; a damaged file gives an error naming what is wrong and where. The matrices are converted
// for `path` (f32, or packed bf16) on `pool`'s threads, or on the calling thread without a pool; a weight that
// is not a finite number fails the load.
[[nodiscard]] Result<std::shared_ptr<const Model>> readModelFile(const std::filesystem::path &file,
                                                                 ComputePath path = ComputePath::Fp32, ThreadPool *pool = nullptr);
[[nodiscard]] Result<std::shared_ptr<const Model>> readModelBytes(std::span<const std::byte> bytes,
                                                                  ComputePath path = ComputePath::Fp32, ThreadPool *pool = nullptr);

} // namespace quorvel::engine
