#include "engine/Bf16Products.h"

#include "engine/VectorExp.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quorvel::engine::bf16 {
namespace {

// Up to this many rows (a decoded token, a short prompt) the products are read-bound: the engine's own kernel
// streams each weight once for all rows. Above it oneDNN's tile kernels win.
constexpr int kFewRows = 8;

int roundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

int ceilDiv(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

const dnnl::engine &cpuEngine()
{
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// oneDNN runs its primitives on OpenMP. In the engine every primitive runs inside one of the pool's tasks, on
// the thread of that task: the pool owns the cores, and no OpenMP team spins beside it.
void keepOneDnnOnThisThread()
{
    thread_local const bool configured = (omp_set_num_threads(1), true);
    (void)configured;
}

// Grow-only, 64-byte aligned scratch memory of the calling thread, for oneDNN's scratchpad.
std::byte *threadScratch(std::size_t bytes)
{
    struct Buffer {
        std::byte *data = nullptr;
        std::size_t size = 0;
        ~Buffer() { std::free(data); }
    };
    thread_local Buffer buffer;
    if (buffer.size < bytes) {
        std::free(buffer.data);
        buffer.size = 0;
        buffer.data = static_cast<std::byte *>(std::aligned_alloc(64, static_cast<std::size_t>(roundUp(static_cast<int>(bytes), 64))));
        if (!buffer.data)
            throw std::bad_alloc();
        buffer.size = bytes;
    }
    return buffer.data;
}

std::atomic<int> slowKernels = 0;

// Counts primitives for which oneDNN found no matrix-unit or vector kernel and took its reference loops.
void noteKernel(const dnnl::matmul::primitive_desc &descriptor)
{
    if (std::string_view(descriptor.impl_info_str()).starts_with("ref"))
        slowKernels.fetch_add(1, std::memory_order_relaxed);
}

// One oneDNN product over a block of rows and of outputs, single-threaded.
struct TileProduct {
    dnnl::matmul primitive;
    dnnl::memory::desc source, weights, bias, destination;
    std::size_t scratchBytes = 0;
};

// What a product does after the multiplication: adds to the output, or applies GELU and writes bf16.
enum class Finish { Store, Accumulate, GeluToBf16 };

using ProductKey = std::tuple<int, int, int, bool, Finish, int, int>;   // rows, outputs, inputs, bias, finish, ldx, ldy

// Making a primitive compiles its kernels: tens to hundreds of microseconds, milliseconds for the big shapes.
// The encoder asks for the same few shapes in every layer and every window, so they are made once per process
// and shared: a primitive whose scratch memory the caller passes runs on several threads at once. Each thread
// keeps its own index in front of the shared one, so that the attention's many small products take no lock.
// Both are bounded (a decoder prompt of every length would make its own shapes); what is dropped from an
// index stays alive as long as a caller holds it.
template <typename Key>
std::shared_ptr<const TileProduct> cachedProduct(const Key &key, TileProduct (*make)(const Key &))
{
    using Index = std::map<Key, std::shared_ptr<const TileProduct>>;
    thread_local Index local;
    if (const auto found = local.find(key); found != local.end())
        return found->second;
    static std::mutex mutex;
    static Index shared;
    std::shared_ptr<const TileProduct> product;
    {
        const std::lock_guard lock(mutex);
        if (const auto found = shared.find(key); found != shared.end())
            product = found->second;
    }
    if (!product) {
        product = std::make_shared<const TileProduct>(make(key));
        const std::lock_guard lock(mutex);
        if (shared.size() >= 1024)
            shared.clear();
        shared.emplace(key, product);
    }
    if (local.size() >= 256)
        local.clear();
    local.emplace(key, product);
    return product;
}

TileProduct makeTileProduct(const ProductKey &key)
{
    const auto [rows, outputs, inputs, hasBias, finish, ldx, ldy] = key;
    using dt = dnnl::memory::data_type;
    using tag = dnnl::memory::format_tag;
    keepOneDnnOnThisThread();
    TileProduct product;
    product.source = dnnl::memory::desc({rows, inputs}, dt::bf16, dnnl::memory::dims{ldx, 1});
    product.weights = dnnl::memory::desc({inputs, outputs}, dt::bf16, tag::BA16a64b2a);
    product.destination = dnnl::memory::desc({rows, outputs}, finish == Finish::GeluToBf16 ? dt::bf16 : dt::f32,
                                             dnnl::memory::dims{ldy, 1});
    if (hasBias)
        product.bias = dnnl::memory::desc({1, outputs}, dt::f32, tag::ab);
    dnnl::primitive_attr attributes;
    attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    dnnl::post_ops after;
    if (finish == Finish::Accumulate)
        after.append_sum(1.0f);
    else if (finish == Finish::GeluToBf16)
        after.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
    attributes.set_post_ops(after);
    const dnnl::matmul::primitive_desc descriptor(dnnl::matmul::desc(product.source, product.weights, product.bias, product.destination),
                                                  attributes, cpuEngine());
    noteKernel(descriptor);
    product.primitive = dnnl::matmul(descriptor);
    product.scratchBytes = descriptor.scratchpad_desc().get_size();
    return product;
}

std::shared_ptr<const TileProduct> tileProduct(const ProductKey &key)
{
    return cachedProduct(key, &makeTileProduct);
}

void runTile(const TileProduct &product, const Bf16 *x, const Bf16 *weights, const float *bias, void *y)
{
    keepOneDnnOnThisThread();
    thread_local dnnl::stream stream(cpuEngine());
    const auto &engine = cpuEngine();
    dnnl::memory source(product.source, engine, const_cast<Bf16 *>(x));
    dnnl::memory packed(product.weights, engine, const_cast<Bf16 *>(weights));
    dnnl::memory destination(product.destination, engine, y);
    dnnl::memory scratch(dnnl::memory::desc({static_cast<dnnl::memory::dim>(product.scratchBytes)}, dnnl::memory::data_type::u8,
                                            dnnl::memory::format_tag::a),
                         engine, threadScratch(std::max<std::size_t>(product.scratchBytes, 64)));
    std::unordered_map<int, dnnl::memory> arguments{
        {DNNL_ARG_SRC, source}, {DNNL_ARG_WEIGHTS, packed}, {DNNL_ARG_DST, destination}, {DNNL_ARG_SCRATCHPAD, scratch}};
    if (bias)
        arguments.emplace(DNNL_ARG_BIAS, dnnl::memory(product.bias, engine, const_cast<float *>(bias)));
    product.primitive.execute(stream, arguments);
    stream.wait();
}

// R rows against blocks [firstBlock, endBlock) of outputs with the AVX-512 BF16 dot product: each 512-bit load
// of the packed weights is 16 outputs × one pair of inputs, multiplied by the pair broadcast from each row.
template <int R>
__attribute__((target("avx512f,avx512bf16"))) void fewRows(const Bf16 *x, int inputs, const PackedWeights &packed, int firstBlock,
                                                          int endBlock, int outputs, const float *bias, float *y, bool accumulate)
{
    const int pairs = inputs / 2;
    for (int b = firstBlock; b < endBlock; ++b) {
        const Bf16 *block = packed.values.get() + static_cast<std::size_t>(b) * blockValues(packed);
        __m512 sum[R][4];
        for (int r = 0; r < R; ++r) {
            for (int j = 0; j < 4; ++j)
                sum[r][j] = _mm512_setzero_ps();
        }
        for (int p = 0; p < pairs; ++p) {
            const Bf16 *w = block + static_cast<std::size_t>(p) * 2 * kBlockOutputs;
            __m512i weights[4];
            for (int j = 0; j < 4; ++j)
                weights[j] = _mm512_load_si512(w + 32 * j);
            for (int r = 0; r < R; ++r) {
                std::int32_t pair;
                std::memcpy(&pair, x + static_cast<std::size_t>(r) * inputs + 2 * p, 4);
                const __m512i broadcast = _mm512_set1_epi32(pair);
                for (int j = 0; j < 4; ++j)
                    sum[r][j] = _mm512_dpbf16_ps(sum[r][j], reinterpret_cast<__m512bh>(weights[j]), reinterpret_cast<__m512bh>(broadcast));
            }
        }
        const int first = b * kBlockOutputs;
        const int count = std::min(kBlockOutputs, outputs - first);
        for (int j = 0; j < 4 && 16 * j < count; ++j) {
            const int lanes = std::min(16, count - 16 * j);
            const auto mask = static_cast<__mmask16>((1u << lanes) - 1u);
            const int column = first + 16 * j;
            const __m512 add = bias ? _mm512_maskz_loadu_ps(mask, bias + column) : _mm512_setzero_ps();
            for (int r = 0; r < R; ++r) {
                float *out = y + static_cast<std::size_t>(r) * outputs + column;
                __m512 value = _mm512_add_ps(sum[r][j], add);
                if (accumulate)
                    value = _mm512_add_ps(value, _mm512_maskz_loadu_ps(mask, out));
                _mm512_mask_storeu_ps(out, mask, value);
            }
        }
    }
}

void fewRowsProduct(ThreadPool &pool, const Bf16 *x, int rows, const Linear &layer, const PackedWeights &packed, float *y, bool accumulate)
{
    const int blocks = ceilDiv(layer.outputs, kBlockOutputs);
    const float *bias = layer.bias.empty() ? nullptr : layer.bias.data();
    // A block is 64 outputs × all inputs (160 KB at width 1280): a few per task keeps the tasks worth a wake-up.
    const std::int64_t grain = std::max(1, blocks / (4 * pool.size()));
    pool.parallelFor(blocks, [&](std::int64_t begin, std::int64_t end) {
        for (int r = 0; r < rows; r += 4) {
            const Bf16 *xr = x + static_cast<std::size_t>(r) * layer.inputs;
            float *yr = y + static_cast<std::size_t>(r) * layer.outputs;
            const auto b0 = static_cast<int>(begin);
            const auto b1 = static_cast<int>(end);
            switch (std::min(4, rows - r)) {
            case 1: fewRows<1>(xr, layer.inputs, packed, b0, b1, layer.outputs, bias, yr, accumulate); break;
            case 2: fewRows<2>(xr, layer.inputs, packed, b0, b1, layer.outputs, bias, yr, accumulate); break;
            case 3: fewRows<3>(xr, layer.inputs, packed, b0, b1, layer.outputs, bias, yr, accumulate); break;
            default: fewRows<4>(xr, layer.inputs, packed, b0, b1, layer.outputs, bias, yr, accumulate); break;
            }
        }
    }, grain);
}

// Scratch rows of the calling thread for a part's output.
template <typename Out>
Out *threadOutput(std::size_t values)
{
    thread_local std::vector<Out> buffer;
    if (buffer.size() < values)
        buffer.resize(values);
    return buffer.data();
}

template <typename Out>
void tiledProduct(ThreadPool &pool, const Bf16 *x, int rows, const Linear &layer, const PackedWeights &packed, Out *y, Finish finish)
{
    const int threads = pool.size();
    const int blocks = ceilDiv(layer.outputs, kBlockOutputs);
    // Split by rows into three parts per thread while there are rows enough (at least 32 a part), else by
    // blocks of outputs. Parts are claimed as threads come free: on a desktop some other program always holds a
    // core now and then, and with one part per thread the whole product waited for the thread it held back
    // (a third slower beside one busy process; the same speed on an idle machine).
    int rowParts = std::clamp(rows / 32, 1, 3 * threads);
    const int rowsPerPart = roundUp(ceilDiv(rows, rowParts), 16);
    rowParts = ceilDiv(rows, rowsPerPart);
    int columnParts = std::clamp(threads / rowParts, 1, blocks);
    const int blocksPerPart = ceilDiv(blocks, columnParts);
    columnParts = ceilDiv(blocks, blocksPerPart);

    // oneDNN's matrix-unit kernels write dense rows only: given the row stride of the whole output, a part of
    // the outputs falls back to its reference kernel, a hundred times slower. A split by outputs writes each
    // part into dense rows of its own and copies them into place.
    const bool denseParts = columnParts == 1;
    const bool accumulate = finish == Finish::Accumulate;
    const bool hasBias = !layer.bias.empty();
    const auto product = [&](int partRows, int partOutputs) {
        return tileProduct({partRows, partOutputs, layer.inputs, hasBias, accumulate && !denseParts ? Finish::Store : finish,
                            layer.inputs, denseParts ? layer.outputs : partOutputs});
    };
    // The descriptors are made here, on the calling thread, for the (at most four) shapes of the parts.
    const int lastRows = rows - (rowParts - 1) * rowsPerPart;
    const int fullOutputs = std::min(blocksPerPart * kBlockOutputs, layer.outputs);
    const int lastOutputs = layer.outputs - (columnParts - 1) * fullOutputs;
    const std::shared_ptr<const TileProduct> shapes[2][2] = {{product(rowsPerPart, fullOutputs), product(rowsPerPart, lastOutputs)},
                                                             {product(lastRows, fullOutputs), product(lastRows, lastOutputs)}};
    pool.parallelFor(static_cast<std::int64_t>(rowParts) * columnParts, [&](std::int64_t begin, std::int64_t end) {
        for (auto task = begin; task < end; ++task) {
            const int rowPart = static_cast<int>(task / columnParts);
            const int columnPart = static_cast<int>(task % columnParts);
            const int firstRow = rowPart * rowsPerPart;
            const int firstOutput = columnPart * fullOutputs;
            const bool lastRowPart = rowPart == rowParts - 1;
            const bool lastColumnPart = columnPart == columnParts - 1;
            const TileProduct &tile = *shapes[lastRowPart ? 1 : 0][lastColumnPart ? 1 : 0];
            const Bf16 *weights = packed.values.get() + static_cast<std::size_t>(columnPart) * blocksPerPart * blockValues(packed);
            const float *bias = hasBias ? layer.bias.data() + firstOutput : nullptr;
            Out *target = y + static_cast<std::size_t>(firstRow) * layer.outputs + firstOutput;
            const Bf16 *source = x + static_cast<std::size_t>(firstRow) * layer.inputs;
            if (denseParts) {
                runTile(tile, source, weights, bias, target);
                continue;
            }
            const int partRows = lastRowPart ? lastRows : rowsPerPart;
            const int partOutputs = lastColumnPart ? lastOutputs : fullOutputs;
            Out *part = threadOutput<Out>(static_cast<std::size_t>(partRows) * partOutputs);
            runTile(tile, source, weights, bias, part);
            for (int r = 0; r < partRows; ++r) {
                const Out *from = part + static_cast<std::size_t>(r) * partOutputs;
                Out *to = target + static_cast<std::size_t>(r) * layer.outputs;
                if constexpr (std::is_same_v<Out, float>) {
                    if (accumulate) {
                        for (int c = 0; c < partOutputs; ++c)
                            to[c] += from[c];
                        continue;
                    }
                }
                std::memcpy(to, from, sizeof(Out) * static_cast<std::size_t>(partOutputs));
            }
        }
    }, 1);
}

bool probeMatrixUnits()
{
    if (!__builtin_cpu_supports("avx512bf16"))
        return false;
    try {
        keepOneDnnOnThisThread();
        using dt = dnnl::memory::data_type;
        using tag = dnnl::memory::format_tag;
        const dnnl::memory::desc source({64, 64}, dt::bf16, tag::ab);
        const dnnl::memory::desc weights({64, 64}, dt::bf16, tag::BA16a64b2a);
        const dnnl::memory::desc destination({64, 64}, dt::f32, tag::ab);
        const dnnl::matmul::primitive_desc descriptor(dnnl::matmul::desc(source, weights, destination), cpuEngine());
        return std::string_view(descriptor.impl_info_str()).find("amx") != std::string_view::npos;
    } catch (const dnnl::error &) {
        return false;
    }
}

using PlainKey = std::tuple<int, int, int, int, int, int, int>;   // m, n, k, lda, b row stride, b column stride, ldc

TileProduct makePlainProduct(const PlainKey &key)
{
    const auto [m, n, k, lda, bRow, bColumn, ldc] = key;
    using dt = dnnl::memory::data_type;
    keepOneDnnOnThisThread();
    TileProduct product;
    product.source = dnnl::memory::desc({m, k}, dt::bf16, dnnl::memory::dims{lda, 1});
    product.weights = dnnl::memory::desc({k, n}, dt::bf16, dnnl::memory::dims{bRow, bColumn});
    product.destination = dnnl::memory::desc({m, n}, dt::f32, dnnl::memory::dims{ldc, 1});
    dnnl::primitive_attr attributes;
    attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const dnnl::matmul::primitive_desc descriptor(dnnl::matmul::desc(product.source, product.weights, product.destination),
                                                  attributes, cpuEngine());
    noteKernel(descriptor);
    product.primitive = dnnl::matmul(descriptor);
    product.scratchBytes = descriptor.scratchpad_desc().get_size();
    return product;
}

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused merge operand, which it then reports as
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// e^((x − offset)·factor) of the lanes in `mask` of row[0…15], stored to out[0…15] in bf16; returns them (0
// in the other lanes).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16"))) inline __m512 numerators(const float *row, Bf16 *out,
                                                                                       __mmask16 mask, __m512 offset, __m512 factor)
{
    const __m512 x = _mm512_mask_loadu_ps(offset, mask, row);
    const __m512 e = _mm512_maskz_mov_ps(mask, vectors::expNonPositive16(_mm512_mul_ps(_mm512_sub_ps(x, offset), factor)));
    _mm256_mask_storeu_epi16(out, mask, reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(e)));
    return e;
}

} // namespace

__attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16"))) float softmaxNumerators(const float *row, Bf16 *out, int columns, float scale)
{
    const int whole = columns / 16 * 16;
    const auto tailMask = static_cast<__mmask16>((1u << (columns - whole)) - 1u);
    const __m512 lowest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    __m512 maxima = lowest;
    for (int i = 0; i < whole; i += 16)
        maxima = _mm512_max_ps(maxima, _mm512_loadu_ps(row + i));
    maxima = _mm512_max_ps(maxima, _mm512_mask_loadu_ps(lowest, tailMask, row + whole));
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, maxima);
    const float maximum = *std::max_element(lanes, lanes + 16);
    if (!std::isfinite(maximum)) {
        std::fill(out, out + columns, Bf16{});
        return 0.0f;
    }
    const __m512 offset = _mm512_set1_ps(maximum);
    const __m512 factor = _mm512_set1_ps(scale);
    __m512 sum = _mm512_setzero_ps();
    for (int i = 0; i < whole; i += 16)
        sum = _mm512_add_ps(sum, numerators(row + i, out + i, 0xffff, offset, factor));
    if (tailMask)
        sum = _mm512_add_ps(sum, numerators(row + whole, out + whole, tailMask, offset, factor));
    _mm512_store_ps(lanes, sum);
    float total = 0.0f;
    for (const float lane : lanes)
        total += lane;
    return 1.0f / total;
}

#pragma GCC diagnostic pop

void product(int m, int n, int k, const Bf16 *a, int lda, const Bf16 *b, int bRowStride, int bColumnStride, float *c, int ldc)
{
    runTile(*cachedProduct(PlainKey{m, n, k, lda, bRowStride, bColumnStride, ldc}, &makePlainProduct), a, b, nullptr, c);
}

void linear(ThreadPool &pool, const Bf16 *x, int rows, const Linear &layer, const PackedWeights &packed, float *y, bool accumulate)
{
    if (rows <= 0)
        return;
    if (rows <= kFewRows)
        fewRowsProduct(pool, x, rows, layer, packed, y, accumulate);
    else
        tiledProduct(pool, x, rows, layer, packed, y, accumulate ? Finish::Accumulate : Finish::Store);
}

void linearGelu(ThreadPool &pool, const Bf16 *x, int rows, const Linear &layer, const PackedWeights &packed, Bf16 *y)
{
    tiledProduct(pool, x, rows, layer, packed, y, Finish::GeluToBf16);
}

int referenceKernelProducts()
{
    return slowKernels.load(std::memory_order_relaxed);
}

bool available()
{
    static const bool units = probeMatrixUnits();
    return units;
}

} // namespace quorvel::engine::bf16
