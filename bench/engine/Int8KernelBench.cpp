// quorvel-int8-kernel-bench: the rate of the int8 path's products against the rate of the bare instruction, at
// the encoder's product shapes, on one thread and on all of them.
//
//   quorvel-int8-kernel-bench [--isa avx2,avxvnni,avx512,bf16] [--threads n] [--width 1280] [--rows 1500] [--rounds n]
//
// For each level the CPU has:
//  * the instruction's peak: a loop of the bare multiply-add (512-bit vpdpbusd at avx512, 256-bit at avxvnni;
//    vpmaddubsw + vpmaddwd + vpaddd at avx2, what its kernel does per step) over twelve independent accumulators
//    held in registers, on one thread and on every thread at once;
//  * each many-row product of an encoder block of a model of the given width (q, k, v, out: width → width; the MLP:
//    width → 4·width and back), from q8_0 weights, with the epilogue it has in the encoder: the whole product
//    (quantizing the activations, packing the weights, the kernel) and the kernel alone (the whole less the other
//    two, measured on their own), as GOP/s (a multiply-add is two) and as a share of the peak; OpenBLAS's sgemm
//    on the same shapes split over the same pool, for scale;
//  * the kernel alone: one step's rows and one panel (as deep as q/k/v's and as the MLP down's), in the core's
//    caches, stepped over and over on one thread and on every thread at once: the most a whole product could reach;
//  * the same products as separate one-thread products of rows / threads rows each, one alone and one per thread at once,
//    sharing nothing but the machine: what the cores cost each other apart from the pool's split and joins.
// `bf16` (where the CPU has AVX-512 BF16): the same shapes from f16 weights on the int8-bf16 path's vdpbf16ps
// products against the bare vdpbf16ps, and our f32 kernels on them for scale.
// The figures are the best of the rounds: on a shared machine, report the load average beside them. The int8 lines
// also give the best share of a round against the peak taken just before it ("paired").
#include "BestOf.h"
#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/kernels/products/Bf16Products.h"
#include "engine/kernels/products/FloatProducts.h"
#include "engine/runtime/InstructionSet.h"
#include "engine/kernels/products/Int8Products.h"
#include "engine/network/TensorOps.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/model/WeightTypes.h"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::engine;

namespace {

// GCC 12's AVX-512 reductions pass an undefined vector as the unused merge operand, which it then reports.
#pragma GCC diagnostic ignored "-Wuninitialized"

// Twelve independent accumulators: more than the instruction's latency × its throughput. (The loops over them
// are unrolled by pragma: otherwise GCC 12 keeps them in memory and the loop measures store-to-load forwarding.)
constexpr int kAccumulators = 12;
constexpr long kSteps = 20'000'000;

// Each returns a value depending on every accumulator, so the loop is kept. At avx2 a step is what the kernel
// does per weight vector and row (vpsignb, vpmaddubsw, vpmaddwd, vpaddd), counted as the 32 multiply-adds it does.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) int peakAvx512(long steps)
{
    __m512i acc[kAccumulators];
    #pragma GCC unroll 16
    for (int i = 0; i < kAccumulators; ++i)
        acc[i] = _mm512_set1_epi32(i);
    const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-5);
    for (long s = 0; s < steps; ++s) {
        #pragma GCC unroll 16
        for (int i = 0; i < kAccumulators; ++i)
            acc[i] = _mm512_dpbusd_epi32(acc[i], a, b);
        __asm__ volatile("" : "+v"(acc[0]), "+v"(acc[5]), "+v"(acc[11]));
    }
    __m512i total = acc[0];
    #pragma GCC unroll 16
    for (int i = 1; i < kAccumulators; ++i)
        total = _mm512_add_epi32(total, acc[i]);
    return _mm512_reduce_add_epi32(total);
}

__attribute__((target("avx2,avxvnni"))) int peakAvxVnni(long steps)
{
    __m256i acc[kAccumulators];
    #pragma GCC unroll 16
    for (int i = 0; i < kAccumulators; ++i)
        acc[i] = _mm256_set1_epi32(i);
    const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-5);
    for (long s = 0; s < steps; ++s) {
        #pragma GCC unroll 16
        for (int i = 0; i < kAccumulators; ++i)
            acc[i] = _mm256_dpbusd_avx_epi32(acc[i], a, b);
        __asm__ volatile("" : "+x"(acc[0]), "+x"(acc[5]), "+x"(acc[11]));
    }
    __m256i total = acc[0];
    #pragma GCC unroll 16
    for (int i = 1; i < kAccumulators; ++i)
        total = _mm256_add_epi32(total, acc[i]);
    return _mm256_extract_epi32(total, 0) + _mm256_extract_epi32(total, 7);
}

__attribute__((target("avx2"))) int peakAvx2(long steps)
{
    __m256i acc[kAccumulators];
    #pragma GCC unroll 16
    for (int i = 0; i < kAccumulators; ++i)
        acc[i] = _mm256_set1_epi32(i);
    __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-5);
    const __m256i ones = _mm256_set1_epi16(1);
    for (long s = 0; s < steps; ++s) {
        // Opaque operands: otherwise the compiler computes the multiplies once, outside the loop.
        __asm__ volatile("" : "+x"(a), "+x"(b));
        #pragma GCC unroll 16
        for (int i = 0; i < kAccumulators; ++i)
            acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(_mm256_maddubs_epi16(a, _mm256_sign_epi8(b, a)), ones));
        __asm__ volatile("" : "+x"(acc[0]), "+x"(acc[5]), "+x"(acc[11]));
    }
    __m256i total = acc[0];
    #pragma GCC unroll 16
    for (int i = 1; i < kAccumulators; ++i)
        total = _mm256_add_epi32(total, acc[i]);
    return _mm256_extract_epi32(total, 0) + _mm256_extract_epi32(total, 7);
}

// Operations a second summed over `threads` threads that share nothing but the machine: each runs
// `measure(thread, ready)`, which sets up its own data, waits at `ready` for the others, then measures and returns
// its own operations a second.
double onEveryThreadAtOnce(int threads, const std::function<double(int, std::barrier<> &)> &measure)
{
    std::vector<double> rates(static_cast<std::size_t>(threads));
    std::barrier ready(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] { rates[static_cast<std::size_t>(t)] = measure(t, ready); });
    for (auto &thread : running)
        thread.join();
    double total = 0.0;
    for (const double rate : rates)
        total += rate;
    return total;
}

// Operations (a multiply-add is two) a second of the bare instruction on `threads` threads at once; `bf16`:
// vdpbf16ps in place of the level's int8 instruction.
double peakRate(InstructionSet level, int threads, bool bf16 = false, long steps = kSteps)
{
    const int lanes = level == InstructionSet::Avx512 ? 16 : 8;
    const double ops = 2.0 * steps * kAccumulators * lanes * (bf16 ? 2 : 4);
    std::atomic<int> sink = 0;
    return onEveryThreadAtOnce(threads, [&](int, std::barrier<> &ready) {
        ready.arrive_and_wait();
        return ops / bestSeconds(3, [&] {
            if (bf16)
                sink += static_cast<int>(bf16dot::bareInstructionLoop(steps));   // the same twelve accumulators
            else
                sink += level == InstructionSet::Avx512 ? peakAvx512(steps) : level == InstructionSet::AvxVnni ? peakAvxVnni(steps)
                                                                                                            : peakAvx2(steps);
        });
    });
}

Linear q8Layer(int inputs, int outputs, unsigned seed)
{
    Linear layer;
    layer.inputs = inputs;
    layer.outputs = outputs;
    layer.weight.type = WeightType::Q8_0;
    layer.weight.rowBytes = static_cast<std::size_t>(inputs / 32) * 34;
    const std::size_t bytes = layer.weight.rowBytes * outputs;
    layer.weight.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> quantum(-127, 127);
    for (std::size_t o = 0; o < static_cast<std::size_t>(outputs); ++o) {
        for (int b = 0; b < inputs / 32; ++b) {
            std::byte *block = layer.weight.bytes.get() + o * layer.weight.rowBytes + 34 * static_cast<std::size_t>(b);
            const std::uint16_t d = floatToHalf(1e-3f);
            std::memcpy(block, &d, 2);
            for (int j = 0; j < 32; ++j)
                block[2 + j] = static_cast<std::byte>(static_cast<std::int8_t>(quantum(generator)));
        }
    }
    layer.bias.assign(static_cast<std::size_t>(outputs), 0.01f);
    return layer;
}

// The same shape in f16, as an f16 file and every file's convolutions hold their weights.
Linear f16Layer(int inputs, int outputs, unsigned seed)
{
    Linear layer;
    layer.inputs = inputs;
    layer.outputs = outputs;
    layer.weight.type = WeightType::F16;
    layer.weight.rowBytes = static_cast<std::size_t>(inputs) * 2;
    const std::size_t bytes = layer.weight.rowBytes * outputs;
    layer.weight.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(inputs) * outputs; ++i) {
        const std::uint16_t h = floatToHalf(normal(generator));
        std::memcpy(layer.weight.bytes.get() + 2 * i, &h, 2);
    }
    layer.bias.assign(static_cast<std::size_t>(outputs), 0.01f);
    return layer;
}

std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        if (comma > start)
            parts.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

std::vector<float> normalValues(std::size_t count, unsigned seed)
{
    std::vector<float> values(count);
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (auto &v : values)
        v = normal(generator);
    return values;
}

// The kernel on its own, on `threads` threads at once: each thread its own panel of a layer `inputs` deep and its
// own rows, one kernel step's worth, all in its core's caches, stepped over and over. What a product could reach if
// nothing around its kernel cost anything.
double kernelAlone(InstructionSet level, int threads, int inputs, int rounds)
{
    const int rows = int8::kernelRows(level);
    const int outputs = int8::panelOutputs(level);
    const auto steps = std::max<std::int64_t>(1, 5'000'000'000 / (static_cast<std::int64_t>(rows) * outputs * inputs));   // 10–20 ms
    return onEveryThreadAtOnce(threads, [&](int t, std::barrier<> &ready) {
        ThreadPool pool(1);
        const Linear layer = q8Layer(inputs, outputs, 13 + static_cast<unsigned>(t));
        int8::PackedQ8 packed;
        packed.pack(pool, layer, level);
        const std::vector<float> x = normalValues(static_cast<std::size_t>(rows) * inputs, static_cast<unsigned>(t));
        std::vector<float> scales(static_cast<std::size_t>(rows) * packed.blocks()), y(static_cast<std::size_t>(rows) * outputs);
        std::vector<std::int8_t> quants(static_cast<std::size_t>(rows) * inputs);
        int8::quantizeRows(x.data(), rows, inputs, static_cast<std::size_t>(inputs), int8::byteForm(level), quants.data(), scales.data());
        const panels::Destination to{y.data(), static_cast<std::size_t>(outputs), layer.bias.data(), {}};
        ready.arrive_and_wait();
        const double seconds = bestSeconds(rounds, [&] {
            for (std::int64_t s = 0; s < steps; ++s)
                int8::kernelStep(level, quants.data(), static_cast<std::size_t>(inputs), scales.data(), rows, packed, 0, to);
        });
        return 2.0 * static_cast<double>(steps) * rows * outputs * inputs / seconds;
    }) / 1e9;
}

// The whole products of `threads` threads at once, each its own pool of one, its own copy of the layer and its own
// rows (`rows` each) and scratch. Best of the rounds per thread.
double separateProducts(InstructionSet level, int threads, int inputs, int outputs, int rows, bool gelu, bool accumulate, int rounds)
{
    return onEveryThreadAtOnce(threads, [&](int t, std::barrier<> &ready) {
        ThreadPool pool(1);
        const Linear layer = q8Layer(inputs, outputs, 11 + static_cast<unsigned>(t));
        int8::Scratch scratch;
        const std::vector<float> x = normalValues(static_cast<std::size_t>(rows) * inputs, static_cast<unsigned>(t));
        std::vector<float> y(static_cast<std::size_t>(rows) * outputs);
        ready.arrive_and_wait();
        const double seconds = bestSeconds(rounds, [&] {
            int8::product(pool, level, x.data(), rows, layer, {gelu, accumulate}, y.data(), scratch);
        });
        return 2.0 * rows * inputs * outputs / seconds;
    }) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    int width = 1280, rows = 1500, rounds = 5;
    std::string isaNames = "avx2,avxvnni,avx512,bf16";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--threads") threads = std::atoi(next().c_str());
        else if (arg == "--width") width = std::atoi(next().c_str());
        else if (arg == "--rows") rows = std::atoi(next().c_str());
        else if (arg == "--rounds") rounds = std::atoi(next().c_str());
        else if (arg == "--isa") isaNames = next();
        else {
            std::fprintf(stderr, "usage: quorvel-int8-kernel-bench [--isa avx2,avxvnni,avx512,bf16] [--threads n] [--width 1280] "
                                 "[--rows 1500] [--rounds n]\n");
            return 2;
        }
    }
    openblas_set_num_threads(1);
    struct Shape {
        const char *name;
        int inputs, outputs;
        bool gelu, accumulate;
    };
    const Shape shapes[] = {
        {"q/k/v", width, width, false, false},
        {"out (+residual)", width, width, false, true},
        {"mlp up (GELU)", width, 4 * width, true, false},
        {"mlp down (+residual)", 4 * width, width, false, true},
    };
    const std::vector<float> x = normalValues(static_cast<std::size_t>(rows) * 4 * width, 3);
    std::vector<float> y(static_cast<std::size_t>(rows) * 4 * width);
    std::printf("rows %d, width %d, best of %d rounds\n", rows, width, rounds);
    for (const auto &name : split(isaNames)) {
        if (name == "bf16") {
            // The int8-bf16 path's products on f16 weights: the whole product (rounding the activations, converting
            // the weights into panels, the kernel) and the conversion on its own.
            if (!bf16dot::available()) {
                std::printf("bf16: left out (this CPU has no AVX-512 BF16)\n");
                continue;
            }
            const double peakOne = peakRate(InstructionSet::Avx512, 1, true);
            const double peakAll = peakRate(InstructionSet::Avx512, threads, true);
            std::printf("bf16 peak of the bare vdpbf16ps: %.0f GFLOP/s on 1 thread, %.0f GFLOP/s on %d; the engine's probe finds it %s "
                        "than f32 FMA, so the int8-bf16 path is %s\n",
                        peakOne / 1e9, peakAll / 1e9, threads, bf16dot::fasterThanFloat() ? "faster" : "no faster",
                        bf16dot::fasterThanFloat() ? "the default at avx512" : "not the default");
            for (const int n : {1, threads}) {
                ThreadPool pool(n);
                const double peak = n == 1 ? peakOne : peakAll;
                for (const Shape &shape : shapes) {
                    const Linear layer = f16Layer(shape.inputs, shape.outputs, 11);
                    WeightPanels panels;
                    std::vector<Bf16> inputs;
                    const double ops = 2.0 * rows * shape.inputs * shape.outputs;
                    const double whole = bestSeconds(rounds, [&] {
                        bf16dot::product(pool, x.data(), rows, layer, {shape.gelu, shape.accumulate}, y.data(), panels, inputs);
                    });
                    const double converting = bestSeconds(rounds, [&] { (void)panels.asPackedBf16(pool, layer); });
                    const double kernel = std::max(1e-9, whole - converting);
                    floats::PackedFloat packed;
                    const double f32 = bestSeconds(std::min(rounds, 2), [&] {
                        floats::product(pool, InstructionSet::Avx512, x.data(), rows, layer, {shape.gelu, shape.accumulate}, y.data(),
                                        packed);
                    });
                    std::printf("bf16     %d thr %-22s whole %7.2f ms %6.0f GFLOP/s (%4.1f %% of peak); kernel and rounding %6.0f GFLOP/s "
                                "(%4.1f %%); converting %.2f ms; our f32 kernels %6.0f GFLOP/s\n",
                                n, shape.name, 1e3 * whole, ops / whole / 1e9, 100.0 * ops / whole / peak, ops / kernel / 1e9,
                                100.0 * ops / kernel / peak, 1e3 * converting, ops / f32 / 1e9);
                }
            }
            continue;
        }
        const auto level = instructionSetFromName(name);
        if (!level || !vectorInstructionsAvailable(*level) || *level == InstructionSet::Amx) {
            std::printf("%s: left out (not a level this CPU has, or not a vector level)\n", name.c_str());
            continue;
        }
        const double peakOne = peakRate(*level, 1);
        const double peakAll = peakRate(*level, threads);
        std::printf("%s peak of the bare instruction: %.0f GOP/s on 1 thread, %.0f GOP/s on %d\n", name.c_str(), peakOne / 1e9,
                    peakAll / 1e9, threads);
        for (const int inputs : {width, 4 * width}) {
            const double one = kernelAlone(*level, 1, inputs, rounds);
            const double all = kernelAlone(*level, threads, inputs, rounds);
            std::printf("%-8s kernel alone, one panel %d deep and its rows in cache: %6.0f GOP/s on 1 thread (%4.1f %% of peak), "
                        "%6.0f GOP/s on %d at once (%4.1f %%)\n",
                        name.c_str(), inputs, one, 100.0 * one * 1e9 / peakOne, all, threads, 100.0 * all * 1e9 / peakAll);
        }
        for (const int n : {1, threads}) {
            ThreadPool pool(n);
            const double peak = n == 1 ? peakOne : peakAll;
            for (const Shape &shape : shapes) {
                const Linear layer = q8Layer(shape.inputs, shape.outputs, 11);
                int8::Scratch scratch;
                const double ops = 2.0 * rows * shape.inputs * shape.outputs;
                // Each round of the whole product also against the bare instruction's rate taken just before it on as
                // many threads: where the machine's speed drifts (other virtual machines on the same cores), the best
                // product and the best peak of the rounds above need not come from equally fast moments.
                double whole = 1e30, paired = 0.0;
                for (int round = 0; round < rounds; ++round) {
                    const double peakNow = peakRate(*level, n, false, kSteps / 8);
                    const double seconds = bestSeconds(1, [&] {
                        int8::product(pool, *level, x.data(), rows, layer, {shape.gelu, shape.accumulate}, y.data(), scratch);
                    });
                    whole = std::min(whole, seconds);
                    paired = std::max(paired, ops / seconds / peakNow);
                }
                const double packing = bestSeconds(rounds, [&] { scratch.weights.pack(pool, layer, *level); });
                const double quantizing = bestSeconds(rounds, [&] {
                    int8::quantizeRows(pool, x.data(), rows, shape.inputs, static_cast<std::size_t>(shape.inputs),
                                       int8::ByteForm::Offset, scratch.quants.data(), scratch.scales.data());
                });
                const double kernel = std::max(1e-9, whole - packing - quantizing);
                std::vector<float> weights(static_cast<std::size_t>(shape.inputs) * shape.outputs, 0.001f);
                const double sgemm = bestSeconds(std::min(rounds, 2), [&] {
                    ops::gemm(pool, true, rows, shape.outputs, shape.inputs, 1.0f, x.data(), shape.inputs, weights.data(), shape.inputs,
                              0.0f, y.data(), shape.outputs);
                });
                std::printf("%-8s %d thr %-22s whole %7.2f ms %6.0f GOP/s (%4.1f %% of peak; paired %4.1f %%); kernel %6.0f GOP/s "
                            "(%4.1f %%); packing %.2f ms, quantizing %.2f ms; sgemm %6.0f GFLOP/s\n",
                            name.c_str(), n, shape.name, 1e3 * whole, ops / whole / 1e9, 100.0 * ops / whole / peak, 100.0 * paired,
                            ops / kernel / 1e9, 100.0 * ops / kernel / peak, 1e3 * packing, 1e3 * quantizing, ops / sgemm / 1e9);
            }
        }
        // What the cores running the kernel at once cost each other, apart from any sharing: products of rows / threads
        // rows each, one alone and one on every thread at once.
        const int share = std::max(1, rows / threads);
        for (const Shape &shape : shapes) {
            const double alone = separateProducts(*level, 1, shape.inputs, shape.outputs, share, shape.gelu, shape.accumulate, rounds);
            const double together =
                separateProducts(*level, threads, shape.inputs, shape.outputs, share, shape.gelu, shape.accumulate, rounds);
            std::printf("%-8s %d separate one-thread products of %d rows, %-22s %6.0f GOP/s, %4.1f %% of %d × one alone (%.0f GOP/s)\n",
                        name.c_str(), threads, share, shape.name, together, 100.0 * together / (threads * alone), threads, alone);
        }
    }
    return 0;
}
