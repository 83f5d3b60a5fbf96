#include "engine/runtime/KernelReport.h"

#include "engine/model/Model.h"

#include <cblas.h>

#include <algorithm>
#include <cctype>

namespace quorvel::engine {
namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// What OPENBLAS_CORETYPE should name for the CPU's level.
std::string_view blasCoreFor(InstructionSet level)
{
    return level >= InstructionSet::Avx512 ? "SkylakeX" : "Haswell";
}

} // namespace

std::optional<InstructionSet> blasKernelLevel(std::string_view coreName)
{
    for (const std::string_view name : {"SkylakeX", "Cooperlake", "SapphireRapids"}) {
        if (sameName(coreName, name))
            return InstructionSet::Avx512;
    }
    for (const std::string_view name : {"Haswell", "Zen"}) {
        if (sameName(coreName, name))
            return InstructionSet::Avx2;
    }
    for (const std::string_view name : {"Prescott", "Core2", "Penryn", "Dunnington", "Nehalem", "Atom", "Athlon", "Opteron",
                                        "Opteron_SSE3", "Barcelona", "Nano", "Bobcat", "Sandybridge", "Bulldozer", "Piledriver",
                                        "Steamroller", "Excavator", "Katmai", "Coppermine", "Northwood", "Banias"}) {
        if (sameName(coreName, name))
            return InstructionSet::Portable;
    }
    return std::nullopt;
}

std::string describeKernels(const EngineChoice &choice, InstructionSet cpuLevel, std::string_view blasCore)
{
    std::string line = "engine: level " + std::string(instructionSetName(choice.instructionSet)) + ", " +
                       std::string(computePathName(choice.path)) + " path; ";
    std::string onBlas;
    switch (choice.path) {
    case ComputePath::Int8:
        line += "encoder and cross-attention products on our own kernels (int8 on q8_0 weights, f32 on the others), "
                "self-attention in one pass";
        onBlas = "the decoder's self-attention";
        break;
    case ComputePath::Int8Bf16:
        line += "encoder and cross-attention products on our own kernels (int8 on q8_0 weights, bf16 on the others), "
                "self-attention in one pass in bf16";
        onBlas = "the decoder's self-attention";
        break;
    case ComputePath::Bf16:
        line += "encoder and cross-attention products on the matrix units (bf16)";
        onBlas = "the decoder's self-attention";
        break;
    case ComputePath::Fp32:
    case ComputePath::Invalid:
        line += "encoder and cross-attention products and the attention on OpenBLAS sgemm (the reference)";
        onBlas = "those";
        break;
    }
    line += "; a token's products on our own kernels; OpenBLAS runs " + onBlas + " with its " + std::string(blasCore) + " kernels";
    // OpenBLAS's sgemm gains nothing from VNNI: AVX-VNNI counts as AVX2 here.
    const InstructionSet wanted = std::min(cpuLevel == InstructionSet::AvxVnni ? InstructionSet::Avx2 : cpuLevel, InstructionSet::Avx512);
    const auto blasLevel = blasKernelLevel(blasCore);
    if (blasLevel && *blasLevel < wanted && wanted >= InstructionSet::Avx2) {
        line += ", which are older than this CPU (" + std::string(instructionSetName(wanted))
                + "): this OpenBLAS does not know it; what runs on OpenBLAS runs several times slower than the CPU allows "
                  "(OPENBLAS_CORETYPE=" + std::string(blasCoreFor(wanted)) + " picks the right kernels)";
    }
    return line;
}

std::string describeKernels(const Model &model)
{
    const char *core = openblas_get_corename();
    return describeKernels({model.instructionSet(), model.computePath()}, widestVectorInstructions(), core ? core : "unknown");
}

} // namespace quorvel::engine
