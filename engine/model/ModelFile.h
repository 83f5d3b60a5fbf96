#pragma once

#include "engine/model/Model.h"
#include "engine/Result.h"
#include "engine/runtime/ThreadPool.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace quorvel::engine {

inline constexpr std::uint32_t kModelMagic = 0x67676d6c;
inline constexpr int kFrequencyBins = 201;   // 400-point FFT, bins 0…200

// Readers of the ggml Whisper format. Every count, size and offset is checked against the input's length
// before it is used; a damaged file gives an error naming what is wrong and where. The matrices are kept in the
// file's type and checked on `pool`'s threads, or on the calling thread without a pool; a weight that is not a
// finite number fails the load. The model runs on `path` with the kernels of `level` (by default the widest
// this CPU has for the path); the caller has checked that the CPU can.
[[nodiscard]] Result<std::shared_ptr<const Model>> readModelFile(const std::filesystem::path &file,
                                                                 ComputePath path = ComputePath::Fp32, ThreadPool *pool = nullptr,
                                                                 std::optional<InstructionSet> level = std::nullopt);
[[nodiscard]] Result<std::shared_ptr<const Model>> readModelBytes(std::span<const std::byte> bytes,
                                                                  ComputePath path = ComputePath::Fp32, ThreadPool *pool = nullptr,
                                                                  std::optional<InstructionSet> level = std::nullopt);

} // namespace quorvel::engine
