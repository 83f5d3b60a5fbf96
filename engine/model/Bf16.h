#pragma once

#include <bit>
#include <cstdint>

namespace quorvel::engine {

// A bfloat16 value: the upper half of an IEEE float. A type of its own so that a bf16 buffer is never read as
// raw integers or passed where floats are expected.
struct Bf16 {
    std::uint16_t bits = 0;
};

// Rounds to nearest, ties to even. Callers pass finite values (model weights are checked at load, activations
// come from them).
[[nodiscard]] inline Bf16 toBf16(float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return Bf16{static_cast<std::uint16_t>((bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16)};
}

[[nodiscard]] inline float toFloat(Bf16 value)
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(value.bits) << 16);
}

} // namespace quorvel::engine
