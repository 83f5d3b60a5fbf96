#include "engine/runtime/InstructionSet.h"

#include <algorithm>

namespace quorvel::engine {

std::string_view instructionSetName(InstructionSet set)
{
    switch (set) {
    case InstructionSet::Portable: return "portable";
    case InstructionSet::Avx2: return "avx2";
    case InstructionSet::AvxVnni: return "avxvnni";
    case InstructionSet::Avx512: return "avx512";
    case InstructionSet::Amx: return "amx";
    }
    return "portable";
}

std::optional<InstructionSet> instructionSetFromName(std::string_view name)
{
    for (const auto set : {InstructionSet::Avx2, InstructionSet::AvxVnni, InstructionSet::Avx512, InstructionSet::Amx}) {
        if (name == instructionSetName(set))
            return set;
    }
    return std::nullopt;
}

bool vectorInstructionsAvailable(InstructionSet set)
{
    // __builtin_cpu_supports also checks that the kernel saves the vector registers the feature needs.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    static const bool avxVnni = avx2 && __builtin_cpu_supports("avxvnni");
    static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                               && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    switch (set) {
    case InstructionSet::Portable: return true;
    case InstructionSet::Avx2: return avx2;
    case InstructionSet::AvxVnni: return avxVnni;
    case InstructionSet::Avx512:
    case InstructionSet::Amx: return avx512;
    }
    return false;
}

InstructionSet widestVectorInstructions(InstructionSet cap)
{
    for (auto level = std::min(static_cast<int>(cap), static_cast<int>(InstructionSet::Avx512)); level > 0; --level) {
        if (vectorInstructionsAvailable(static_cast<InstructionSet>(level)))
            return static_cast<InstructionSet>(level);
    }
    return InstructionSet::Portable;
}

} // namespace quorvel::engine
