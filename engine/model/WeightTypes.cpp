#include "engine/model/WeightTypes.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace quorvel::engine {
namespace {

float convertHalf(std::uint16_t half)
{
    const std::uint32_t sign = (half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise into a float.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3ffu;
        bits = sign | (exponent << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

const float *halfTable()
{
    // Built once, read-only afterwards: conversion by lookup keeps loading a large model fast.
    static const std::unique_ptr<float[]> table = [] {
        auto values = std::make_unique<float[]>(65536);
        for (std::uint32_t i = 0; i < 65536; ++i)
            values[i] = convertHalf(static_cast<std::uint16_t>(i));
        return values;
    }();
    return table.get();
}

std::uint16_t readU16(const std::byte *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

std::uint32_t readU32(const std::byte *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

const WeightTypeInfo *weightTypeInfo(std::uint32_t code)
{
    for (const auto &info : kWeightTypes) {
        if (static_cast<std::uint32_t>(info.type) == code)
            return &info;
    }
    return nullptr;
}

const WeightTypeInfo &weightTypeInfo(WeightType type)
{
    return *weightTypeInfo(static_cast<std::uint32_t>(type));
}

std::optional<WeightType> matrixTypeForFileType(int fileTypeCode)
{
    switch (fileTypeCode) {
    case 0: return WeightType::F32;
    case 1: return WeightType::F16;
    case 2: return WeightType::Q4_0;
    case 3: return WeightType::Q4_1;
    case 7: return WeightType::Q8_0;
    case 8: return WeightType::Q5_0;
    case 9: return WeightType::Q5_1;
    default: return std::nullopt;
    }
}

std::optional<std::uint64_t> storageBytes(WeightType type, std::uint64_t elements)
{
    const auto &info = weightTypeInfo(type);
    const std::uint64_t blocks = elements / static_cast<std::uint64_t>(info.blockElements);
    if (blocks > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(info.blockBytes))
        return std::nullopt;
    return blocks * static_cast<std::uint64_t>(info.blockBytes);
}

float halfToFloat(std::uint16_t half)
{
    return halfTable()[half];
}

std::uint16_t floatToHalf(float value)
{
    // Round to nearest even; used only to write test files.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t absBits = bits & 0x7fffffffu;
    if (absBits >= 0x7f800000u)
        return static_cast<std::uint16_t>(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0u));
    if (absBits >= 0x477ff000u)   // rounds to beyond the largest half
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (absBits < 0x38800000u) {  // half subnormal or zero
        const float magnitude = std::bit_cast<float>(absBits);
        const auto scaled = static_cast<std::uint32_t>(std::nearbyint(magnitude * 16777216.0f));   // 2^24
        return static_cast<std::uint16_t>(sign | scaled);
    }
    std::uint32_t mantissa = absBits & 0x7fffffu;
    std::uint32_t exponent = (absBits >> 23) - 112;
    std::uint32_t half = (exponent << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half;
    return static_cast<std::uint16_t>(sign | half);
}

void dequantize(WeightType type, const std::byte *source, float *destination, std::size_t count)
{
    const float *table = halfTable();
    switch (type) {
    case WeightType::F32:
        std::memcpy(destination, source, count * 4);
        return;
    case WeightType::F16:
        for (std::size_t i = 0; i < count; ++i)
            destination[i] = table[readU16(source + 2 * i)];
        return;
    default:
        break;
    }
    const auto &info = weightTypeInfo(type);
    const std::size_t blocks = count / 32;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::byte *block = source + b * static_cast<std::size_t>(info.blockBytes);
        float *out = destination + b * 32;
        const float d = table[readU16(block)];
        switch (type) {
        case WeightType::Q8_0:
            for (int j = 0; j < 32; ++j)
                out[j] = static_cast<float>(static_cast<std::int8_t>(block[2 + j])) * d;
            break;
        case WeightType::Q4_0:
            for (int j = 0; j < 16; ++j) {
                const auto q = static_cast<unsigned>(block[2 + j]);
                out[j] = (static_cast<int>(q & 0xfu) - 8) * d;
                out[j + 16] = (static_cast<int>(q >> 4) - 8) * d;
            }
            break;
        case WeightType::Q4_1: {
            const float m = table[readU16(block + 2)];
            for (int j = 0; j < 16; ++j) {
                const auto q = static_cast<unsigned>(block[4 + j]);
                out[j] = static_cast<float>(q & 0xfu) * d + m;
                out[j + 16] = static_cast<float>(q >> 4) * d + m;
            }
            break;
        }
        case WeightType::Q5_0: {
            const std::uint32_t high = readU32(block + 2);
            for (int j = 0; j < 16; ++j) {
                const auto q = static_cast<unsigned>(block[6 + j]);
                const unsigned low = (q & 0xfu) | (((high >> j) & 1u) << 4);
                const unsigned up = (q >> 4) | (((high >> (j + 16)) & 1u) << 4);
                out[j] = (static_cast<int>(low) - 16) * d;
                out[j + 16] = (static_cast<int>(up) - 16) * d;
            }
            break;
        }
        case WeightType::Q5_1: {
            const float m = table[readU16(block + 2)];
            const std::uint32_t high = readU32(block + 4);
            for (int j = 0; j < 16; ++j) {
                const auto q = static_cast<unsigned>(block[8 + j]);
                const unsigned low = (q & 0xfu) | (((high >> j) & 1u) << 4);
                const unsigned up = (q >> 4) | (((high >> (j + 16)) & 1u) << 4);
                out[j] = static_cast<float>(low) * d + m;
                out[j + 16] = static_cast<float>(up) * d + m;
            }
            break;
        }
        default:
            break;
        }
    }
}

} // namespace quorvel::engine
