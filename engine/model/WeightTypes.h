#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::engine {

// Per-tensor data types, numbered as in the model file.
enum class WeightType : std::uint32_t { F32 = 0, F16 = 1, Q4_0 = 2, Q4_1 = 3, Q5_0 = 6, Q5_1 = 7, Q8_0 = 8 };

struct WeightTypeInfo {
    WeightType type;
    std::string_view name;
    int blockElements;
    int blockBytes;
};

inline constexpr WeightTypeInfo kWeightTypes[] = {
    {WeightType::F32, "f32", 1, 4},   {WeightType::F16, "f16", 1, 2},   {WeightType::Q4_0, "q4_0", 32, 18},
    {WeightType::Q4_1, "q4_1", 32, 20}, {WeightType::Q5_0, "q5_0", 32, 22}, {WeightType::Q5_1, "q5_1", 32, 24},
    {WeightType::Q8_0, "q8_0", 32, 34},
};

// nullptr for a number the engine does not know.
[[nodiscard]] const WeightTypeInfo *weightTypeInfo(std::uint32_t code);
[[nodiscard]] const WeightTypeInfo &weightTypeInfo(WeightType type);

// The type of the big matrices for a file-level type code (the header's ftype modulo 1000).
[[nodiscard]] std::optional<WeightType> matrixTypeForFileType(int fileTypeCode);

// Bytes of `elements` values (a whole number of blocks; checked by the caller) or nullopt on overflow.
[[nodiscard]] std::optional<std::uint64_t> storageBytes(WeightType type, std::uint64_t elements);

[[nodiscard]] float halfToFloat(std::uint16_t half);
[[nodiscard]] std::uint16_t floatToHalf(float value);

// Converts `count` stored values (a whole number of blocks) to f32.
void dequantize(WeightType type, const std::byte *source, float *destination, std::size_t count);

} // namespace quorvel::engine
