#include "engine/runtime/TileUnit.h"

#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace quorvel::engine::tiles {
namespace {

// Linux asks each process to request the tile data, which is 8 KB of extra state per thread, before its first
// tile instruction; without it the first one ends the process.
constexpr long kRequestStatePermission = 0x1023;   // ARCH_REQ_XCOMP_PERM
constexpr long kTileDataFeature = 18;              // XFEATURE_XTILEDATA

constexpr unsigned kAmxBf16 = 1u << 22;   // CPUID leaf 7, EDX
constexpr unsigned kAmxTile = 1u << 24;
constexpr unsigned kAmxInt8 = 1u << 25;
constexpr unsigned kOsManagesState = 1u << 27;                      // CPUID leaf 1, ECX: OSXSAVE
constexpr std::uint64_t kTileStateEnabled = (1u << 17) | (1u << 18);   // XCR0: XTILECFG, XTILEDATA

std::uint64_t enabledStateComponents()
{
    std::uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

std::string_view probeMatrixUnit()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || (d & kAmxTile) == 0 || (d & kAmxBf16) == 0)
        return "this CPU has no AMX-BF16 matrix unit";
    if (!__builtin_cpu_supports("avx512bf16"))
        return "this CPU has AMX but not the AVX-512 BF16 instructions the kernels' epilogues use";
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & kOsManagesState) == 0
        || (enabledStateComponents() & kTileStateEnabled) != kTileStateEnabled)
        return "the operating system has not enabled the tile state";
    if (syscall(SYS_arch_prctl, kRequestStatePermission, kTileDataFeature) != 0)
        return "the kernel did not grant this process the tile data (arch_prctl ARCH_REQ_XCOMP_PERM)";
    return {};
}

} // namespace

std::string_view matrixUnitMissing()
{
    static const std::string_view reason = probeMatrixUnit();
    return reason;
}

bool matrixUnitUsable()
{
    return matrixUnitMissing().empty();
}

bool vectorStandInUsable()
{
    return __builtin_cpu_supports("avx512bf16");
}

std::string_view matrixUnitInt8Missing()
{
    if (!matrixUnitUsable())
        return matrixUnitMissing();
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || (d & kAmxInt8) == 0)
        return "this CPU's matrix unit has no AMX-INT8";
    return {};
}

bool matrixUnitInt8Usable()
{
    return matrixUnitInt8Missing().empty();
}

bool vectorStandInInt8Usable()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
           && __builtin_cpu_supports("avx512vnni");
}

bool usable(TileUnit unit)
{
    switch (unit) {
    case TileUnit::MatrixUnit: return matrixUnitUsable();
    case TileUnit::VectorStandIn: return vectorStandInUsable();
    case TileUnit::Invalid: break;
    }
    return false;
}

} // namespace quorvel::engine::tiles
