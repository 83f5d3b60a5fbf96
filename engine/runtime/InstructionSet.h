#pragma once

#include "engine/runtime/ComputePath.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::engine {

// The widest instructions the engine's own kernels use, narrowest first. `Portable` (plain C++) is what a CPU
// without AVX2 gets; the others are the dispatch levels: AVX2 with FMA and F16C; AVX-VNNI (256-bit int8 dot
// products); AVX-512 with VNNI; AMX, which adds the bf16 matrix units (the bf16 path) and otherwise decodes with
// the AVX-512 kernels, since a decoded token has too few rows for tiles.
enum class InstructionSet { Portable, Avx2, AvxVnni, Avx512, Amx };

[[nodiscard]] std::string_view instructionSetName(InstructionSet set);
// "avx2", "avxvnni", "avx512" or "amx" (the names QUORVEL_ENGINE_ISA takes).
[[nodiscard]] std::optional<InstructionSet> instructionSetFromName(std::string_view name);

// What a CPU offers the engine's kernels, and what its timing probe answered: the facts the engine's choice
// depends on, so that the choice itself is a function of them (chooseEngine) that runs for any CPU on any machine.
struct CpuFacts {
    bool avx2 = false;        // with FMA and F16C
    bool avxVnni = false;     // the 256-bit int8 dot products
    bool avx512 = false;      // F, BW, VL and VNNI
    bool avx512Bf16 = false;  // vdpbf16ps, with `avx512`
    bool matrixUnits = false; // AMX-BF16, the AVX-512 BF16 its kernels' epilogues use, the tile state granted
    // The probe's answer: AVX-512 BF16 dot products run faster than f32 FMA here (bf16dot::fasterThanFloat).
    bool bf16FasterThanFloat = false;

    [[nodiscard]] bool has(InstructionSet set) const;
    // The widest level at or below `cap` that the CPU has. Levels are not nested on every CPU (AVX-512 VNNI
    // without AVX-VNNI, or the reverse), so a cap of `AvxVnni` on a CPU without it gives AVX2.
    [[nodiscard]] InstructionSet widest(InstructionSet cap = InstructionSet::Amx) const;
};

// This CPU's facts (and, for AMX, the operating system's), the probe's answer included. Probed once per process.
[[nodiscard]] const CpuFacts &thisCpu();

// Whether this CPU (and, for AMX, the operating system) runs the level's kernels.
[[nodiscard]] bool instructionSetAvailable(InstructionSet set);
// The same without the matrix units (`Amx` counts as `Avx512`), and the widest such level at or below `cap`:
// the kernels of a decoded token.
[[nodiscard]] bool vectorInstructionsAvailable(InstructionSet set);
[[nodiscard]] InstructionSet widestVectorInstructions(InstructionSet cap = InstructionSet::Avx512);

// The widest available level at or below `cap` (CpuFacts::widest of this CPU).
[[nodiscard]] InstructionSet widestAvailable(InstructionSet cap = InstructionSet::Amx);

// What a model loads with: the level its kernels use and its compute path.
struct EngineChoice {
    InstructionSet instructionSet = InstructionSet::Portable;
    ComputePath path = ComputePath::Invalid;
};

// Decides the level and the path from the requests (nullopt: not asked) and a CPU's facts. The path follows
// from the level (AMX: the bf16 path; avx512 with AVX-512 BF16 faster than f32 FMA: the int8-bf16 path; avx2 to
// avx512: the int8 path; below: the fp32 path) unless a path is asked for; the fp32 path may be asked for at any level, the int8
// path at any level from avx2 on, the int8-bf16 path from avx512 on where the CPU has AVX-512 BF16, the bf16 path
// only where AMX is within the cap and available. Returns the reason as text when the requests cannot be met.
struct EngineRequest {
    std::optional<InstructionSet> cap;
    std::optional<ComputePath> path;
};
[[nodiscard]] std::optional<EngineChoice> chooseEngine(const EngineRequest &request, const CpuFacts &cpu, std::string &why);
// The same for this CPU.
[[nodiscard]] std::optional<EngineChoice> chooseEngine(const EngineRequest &request, std::string &why);

// The request of the environment: QUORVEL_ENGINE_ISA=avx2|avxvnni|avx512|amx caps the level and
// QUORVEL_ENGINE_PATH=fp32|bf16|int8|int8-bf16 asks for a path (tests and benchmarks). A value it does not know is refused.
[[nodiscard]] std::optional<EngineRequest> environmentRequest(std::string &why);

} // namespace quorvel::engine
