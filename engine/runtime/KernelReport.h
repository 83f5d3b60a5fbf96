#pragma once

#include "engine/runtime/InstructionSet.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::engine {

class Model;

// The vector instructions OpenBLAS's kernels for one of its core names use, as our levels: `Avx512` for
// SkylakeX, Cooperlake and SapphireRapids, `Avx2` for Haswell and Zen, `Portable` for the older ones (Prescott
// is SSE3; OpenBLAS also falls back to it for a CPU it does not know, as Debian 12's 0.3.21 does on Intel's family
// 6 model 207). nullopt for a name it does not know.
[[nodiscard]] std::optional<InstructionSet> blasKernelLevel(std::string_view coreName);

// One line for the log when a model is loaded: the level and path it runs on, which kernels take its products
// and attention, and what still runs on OpenBLAS with which of its kernels; when those are older than what the
// CPU has (`cpuLevel`: the widest vector level it has), it says so and how to pick the right ones.
[[nodiscard]] std::string describeKernels(const EngineChoice &choice, InstructionSet cpuLevel, std::string_view blasCore);

// The same for a loaded model on this CPU and this process's OpenBLAS.
[[nodiscard]] std::string describeKernels(const Model &model);

} // namespace quorvel::engine
