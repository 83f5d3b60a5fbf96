#include "engine/runtime/ComputePath.h"

#include "engine/kernels/products/Bf16Products.h"
#include "engine/runtime/InstructionSet.h"
#include "engine/runtime/TileUnit.h"

#include <cstdlib>
#include <string>

namespace quorvel::engine {

std::string_view computePathName(ComputePath path)
{
    switch (path) {
    case ComputePath::Fp32: return "fp32";
    case ComputePath::Bf16: return "bf16";
    case ComputePath::Int8: return "int8";
    case ComputePath::Int8Bf16: return "int8-bf16";
    case ComputePath::Invalid: break;
    }
    return "invalid";
}

std::optional<ComputePath> computePathFromName(std::string_view name)
{
    if (name == "fp32")
        return ComputePath::Fp32;
    if (name == "bf16")
        return ComputePath::Bf16;
    if (name == "int8")
        return ComputePath::Int8;
    if (name == "int8-bf16")
        return ComputePath::Int8Bf16;
    return std::nullopt;
}

bool bf16ProductsAvailable()
{
    return tiles::matrixUnitUsable();
}

bool CpuFacts::has(InstructionSet set) const
{
    switch (set) {
    case InstructionSet::Portable: return true;
    case InstructionSet::Avx2: return avx2;
    case InstructionSet::AvxVnni: return avx2 && avxVnni;
    case InstructionSet::Avx512: return avx2 && avx512;
    case InstructionSet::Amx: return avx2 && avx512 && avx512Bf16 && matrixUnits;
    }
    return false;
}

InstructionSet CpuFacts::widest(InstructionSet cap) const
{
    for (auto level = static_cast<int>(cap); level > 0; --level) {
        if (has(static_cast<InstructionSet>(level)))
            return static_cast<InstructionSet>(level);
    }
    return InstructionSet::Portable;
}

const CpuFacts &thisCpu()
{
    static const CpuFacts facts = [] {
        CpuFacts cpu;
        cpu.avx2 = vectorInstructionsAvailable(InstructionSet::Avx2);
        cpu.avxVnni = vectorInstructionsAvailable(InstructionSet::AvxVnni);
        cpu.avx512 = vectorInstructionsAvailable(InstructionSet::Avx512);
        cpu.avx512Bf16 = bf16dot::available();
        cpu.matrixUnits = bf16ProductsAvailable();
        cpu.bf16FasterThanFloat = bf16dot::fasterThanFloat();
        return cpu;
    }();
    return facts;
}

bool instructionSetAvailable(InstructionSet set)
{
    return thisCpu().has(set);
}

InstructionSet widestAvailable(InstructionSet cap)
{
    return thisCpu().widest(cap);
}

std::optional<EngineChoice> chooseEngine(const EngineRequest &request, std::string &why)
{
    return chooseEngine(request, thisCpu(), why);
}

std::optional<EngineChoice> chooseEngine(const EngineRequest &request, const CpuFacts &cpu, std::string &why)
{
    EngineChoice choice;
    choice.instructionSet = cpu.widest(request.cap.value_or(InstructionSet::Amx));
    const bool amx = choice.instructionSet == InstructionSet::Amx;
    const bool vectors = choice.instructionSet != InstructionSet::Portable;
    // Below the matrix units, the fastest path that agrees with the reference: int8-bf16 where AVX-512 BF16 is
    // there and faster than f32 FMA, int8 elsewhere (docs/performance.md).
    const bool bf16Instructions = cpu.has(InstructionSet::Avx512) && cpu.avx512Bf16;
    const bool bf16Vectors = choice.instructionSet >= InstructionSet::Avx512 && bf16Instructions;
    choice.path = request.path.value_or(amx                                        ? ComputePath::Bf16
                                        : bf16Vectors && cpu.bf16FasterThanFloat ? ComputePath::Int8Bf16
                                        : vectors                                  ? ComputePath::Int8
                                                                                   : ComputePath::Fp32);
    if (choice.path == ComputePath::Bf16 && !amx) {
        if (request.cap && *request.cap != InstructionSet::Amx)
            why = "the bf16 path needs the amx instruction set, but QUORVEL_ENGINE_ISA="
                  + std::string(instructionSetName(*request.cap)) + " caps it below";
        else
            why = "bf16 products need a CPU with AMX-BF16 matrix units, which this one lacks";
        return std::nullopt;
    }
    if (choice.path == ComputePath::Int8 && choice.instructionSet == InstructionSet::Portable) {
        why = "int8 products need at least the avx2 instruction set, which this CPU lacks";
        return std::nullopt;
    }
    if (choice.path == ComputePath::Int8Bf16 && !bf16Vectors) {
        if (request.cap && *request.cap < InstructionSet::Avx512 && bf16Instructions)
            why = "the int8-bf16 path needs the avx512 instruction set, but QUORVEL_ENGINE_ISA="
                  + std::string(instructionSetName(*request.cap)) + " caps it below";
        else
            why = "the int8-bf16 path needs a CPU with the AVX-512 BF16 instructions, which this one lacks";
        return std::nullopt;
    }
    if (choice.path != ComputePath::Bf16 && choice.path != ComputePath::Fp32 && !ownVectorKernels(choice.path)) {
        why = "unknown compute path";
        return std::nullopt;
    }
    // The fp32 path at the AMX level decodes with the AVX-512 kernels, as the bf16 path does.
    return choice;
}

ComputePath defaultComputePath()
{
    std::string why;
    const auto request = environmentRequest(why);
    const auto choice = request ? chooseEngine(*request, why) : std::nullopt;
    return choice ? choice->path : ComputePath::Invalid;
}

std::optional<EngineRequest> environmentRequest(std::string &why)
{
    EngineRequest request;
    if (const char *isa = std::getenv("QUORVEL_ENGINE_ISA"); isa && *isa) {
        request.cap = instructionSetFromName(isa);
        if (!request.cap) {
            why = "QUORVEL_ENGINE_ISA=" + std::string(isa) + " is not one of avx2, avxvnni, avx512, amx";
            return std::nullopt;
        }
    }
    if (const char *path = std::getenv("QUORVEL_ENGINE_PATH"); path && *path) {
        request.path = computePathFromName(path);
        if (!request.path) {
            why = "QUORVEL_ENGINE_PATH=" + std::string(path) + " is not one of fp32, bf16, int8, int8-bf16";
            return std::nullopt;
        }
    }
    return request;
}

} // namespace quorvel::engine
