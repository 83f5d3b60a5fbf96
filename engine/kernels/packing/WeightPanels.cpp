#include "engine/kernels/packing/WeightPanels.h"

#include "engine/runtime/InstructionSet.h"
#include "engine/kernels/packing/TileWeightPacking.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace quorvel::engine {
namespace {

// The two types the application's files hold, converted eight values at a time; the generic conversion reads
// f16 through a table, a value at a time.
__attribute__((target("avx2,fma,f16c"))) void halvesToFloat(const std::byte *in, float *out, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i))));
    for (; i < count; ++i) {
        std::uint16_t half;
        std::memcpy(&half, in + 2 * i, 2);
        out[i] = _cvtsh_ss(half);
    }
}

__attribute__((target("avx2,fma,f16c"))) void q8ToFloat(const std::byte *in, float *out, std::size_t count)
{
    for (std::size_t b = 0; b < count / 32; ++b) {
        const std::byte *block = in + 34 * b;
        std::uint16_t half;
        std::memcpy(&half, block, 2);
        const __m256 scale = _mm256_set1_ps(_cvtsh_ss(half));
        for (int j = 0; j < 32; j += 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + 2 + j));
            _mm256_storeu_ps(out + 32 * b + j, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes)), scale));
        }
    }
}

// A whole block of 64 outputs (inputs a multiple of 32, so no padding) from f32 rows into the blocked layout:
// 16 rows × 32 inputs at a time are rounded to bf16 pairs, one 512-bit register a row, and the 16 × 16 pairs
// transposed through a small tile so that each pair of inputs is stored as 16 outputs side by side. The scalar
// packing wrote one pair at a time, 128 values apart, and took twice as long as the conversion to f32.
__attribute__((target("avx512f,avx512bw,avx512bf16"))) void packWholeBlock(const float *rows, int inputs, Bf16 *block)
{
    alignas(64) std::uint32_t tile[16][16];
    for (int group = 0; group < bf16::kBlockOutputs / 16; ++group) {
        for (int k = 0; k < inputs; k += 32) {
            for (int i = 0; i < 16; ++i) {
                const float *row = rows + static_cast<std::size_t>(16 * group + i) * inputs + k;
                _mm512_store_si512(tile[i], reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(_mm512_loadu_ps(row + 16), _mm512_loadu_ps(row))));
            }
            for (int pair = 0; pair < 16; ++pair) {
                std::uint32_t column[16];
                for (int i = 0; i < 16; ++i)
                    column[i] = tile[i][pair];
                std::memcpy(block + static_cast<std::size_t>(k / 2 + pair) * 2 * bf16::kBlockOutputs + 32 * group, column, sizeof column);
            }
        }
    }
}

} // namespace

void rowsToFloat(const Linear &layer, int first, int count, float *out)
{
    const StoredMatrix &stored = layer.weight;
    const auto values = static_cast<std::size_t>(count) * layer.inputs;
    static const bool fast = vectorInstructionsAvailable(InstructionSet::Avx2);
    if (fast && stored.type == WeightType::F16)
        halvesToFloat(stored.row(first), out, values);
    else if (fast && stored.type == WeightType::Q8_0)
        q8ToFloat(stored.row(first), out, values);
    else
        dequantize(stored.type, stored.row(first), out, values);
}

const float *WeightPanels::asFloat(ThreadPool &pool, const Linear &layer)
{
    if (layer.weight.type == WeightType::F32)
        return reinterpret_cast<const float *>(layer.weight.bytes.get());
    m_float.resize(std::max(m_float.size(), static_cast<std::size_t>(layer.outputs) * layer.inputs));
    float *out = m_float.data();
    pool.parallelFor(layer.outputs, [&](std::int64_t begin, std::int64_t end) {
        rowsToFloat(layer, static_cast<int>(begin), static_cast<int>(end - begin), out + begin * layer.inputs);
    }, std::max(1, 16384 / std::max(1, layer.inputs)));
    return out;
}

const PackedWeights &WeightPanels::asPackedBf16(ThreadPool &pool, const Linear &layer)
{
    const std::size_t paddedInputs = (static_cast<std::size_t>(layer.inputs) + bf16::kBlockInputs - 1) / bf16::kBlockInputs * bf16::kBlockInputs;
    const std::size_t paddedOutputs = (static_cast<std::size_t>(layer.outputs) + bf16::kBlockOutputs - 1) / bf16::kBlockOutputs
                                      * bf16::kBlockOutputs;
    if (paddedInputs * paddedOutputs > m_packedCapacity) {
        m_packed = bf16::allocatePacked(layer.inputs, layer.outputs);
        m_packedCapacity = paddedInputs * paddedOutputs;
    }
    m_packed.paddedInputs = static_cast<int>(paddedInputs);
    m_packed.paddedOutputs = static_cast<int>(paddedOutputs);
    const int blocks = static_cast<int>(paddedOutputs) / bf16::kBlockOutputs;
    static const bool bf16Instructions = __builtin_cpu_supports("avx512bf16") && vectorInstructionsAvailable(InstructionSet::Avx512);
    const bool wholeBlocks = bf16Instructions && layer.inputs % bf16::kBlockInputs == 0;
    pool.parallelFor(blocks, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> rows;
        rows.resize(static_cast<std::size_t>(bf16::kBlockOutputs) * layer.inputs);
        for (auto b = begin; b < end; ++b) {
            const int first = static_cast<int>(b) * bf16::kBlockOutputs;
            const int count = std::min(bf16::kBlockOutputs, layer.outputs - first);
            rowsToFloat(layer, first, count, rows.data());
            if (wholeBlocks && count == bf16::kBlockOutputs)
                packWholeBlock(rows.data(), layer.inputs, m_packed.values.get() + static_cast<std::size_t>(b) * bf16::blockValues(m_packed));
            else
                bf16::packRows(rows.data(), first, count, layer.inputs, m_packed);
        }
    });
    return m_packed;
}

} // namespace quorvel::engine
