#include "engine/ComputePath.h"

#include "engine/Bf16Products.h"

#include <cstdlib>

namespace quorvel::engine {

std::string_view computePathName(ComputePath path)
{
    switch (path) {
    case ComputePath::Fp32: return "fp32";
    case ComputePath::Bf16: return "bf16";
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
    return std::nullopt;
}

bool bf16ProductsAvailable()
{
    return bf16::available();
}

ComputePath defaultComputePath()
{
    static const ComputePath path = [] {
        if (const char *forced = std::getenv("QUORVEL_ENGINE_PATH")) {
            if (const auto named = computePathFromName(forced))
                return *named;
        }
        return bf16ProductsAvailable() ? ComputePath::Bf16 : ComputePath::Fp32;
    }();
    return path;
}

} // namespace quorvel::engine
