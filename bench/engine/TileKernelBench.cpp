// quorvel-tile-kernel-bench: the rate of the engine's own tile kernels against the rate of the tile instructions
// alone, at the encoder's product shapes, on one thread and on all of them.
//
//   quorvel-tile-kernel-bench [--unit amx|stand-in] [--threads n] [--width 1280] [--rounds n]
//
// Prints, for the unit (AMX where usable, else its AVX-512 BF16 stand-in):
//  * the tile rate: four results kept in tiles, each step either reusing its operands or loading them from L1;
//    on one thread, and the sum over all threads running it at once;
//  * each product of an encoder block (and both convolutions) of a model of the given width, 1500 rows, on one
//    thread and on all, from weights in panel layout, f16 rows and q8_0 blocks, with the epilogue it has in the
//    encoder, as GFLOP/s and as a share of the tile rate from L1; OpenBLAS's sgemm on the same shapes (the fp32
//    path's products, split over the same pool) for scale, on one thread and on all;
//  * the int8 kernel (tdpbssd on q8_0 panels, activations quantized per block of 32) at the same shapes, against
//    the int8 tile rate (the same loop on tdpbssd with the int8 kernel's configuration), where the unit has it; the
//    weights packed once beforehand (the time that takes on all threads is printed beside it);
//  * the encoder's self-attention of one block: the one-pass kernel against the f32 attention.
// The figures are the best of the rounds: on a shared machine, report the load average beside them.
#include "BestOf.h"
#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/kernels/packing/TileWeightPacking.h"
#include "engine/network/TensorOps.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/kernels/products/TileProducts.h"
#include "engine/runtime/TileUnit.h"
#include "engine/model/WeightTypes.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::engine;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<float> randomFloats(std::size_t count, unsigned seed, float spread)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto &v : values)
        v = normal(generator);
    return values;
}

std::vector<Bf16> toBf16(const std::vector<float> &values)
{
    std::vector<Bf16> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = quorvel::engine::toBf16(values[i]);
    return out;
}

// One weight matrix in the three stored forms.
struct Weights {
    int inputs, outputs;
    std::vector<float> values;
    PackedWeights packed;
    std::vector<std::uint16_t> halves;
    Linear q8;   // q8_0 blocks as a file stores them

    Weights(int in, int out)
        : inputs(in)
        , outputs(out)
        , values(randomFloats(static_cast<std::size_t>(in) * out, 3, 0.05f))
    {
        packed = bf16::allocatePacked(inputs, outputs);
        for (int first = 0; first < outputs; first += bf16::kBlockOutputs)
            bf16::packRows(values.data() + static_cast<std::size_t>(first) * inputs, first, std::min(bf16::kBlockOutputs, outputs - first),
                           inputs, packed);
        halves.resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            halves[i] = floatToHalf(values[i]);
        const int blocks = inputs / 32;
        const std::size_t bytes = static_cast<std::size_t>(outputs) * blocks * 34;
        q8.inputs = inputs;
        q8.outputs = outputs;
        q8.weight.type = WeightType::Q8_0;
        q8.weight.rowBytes = static_cast<std::size_t>(blocks) * 34;
        q8.weight.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
        std::byte *q = q8.weight.bytes.get();
        for (std::size_t b = 0; b < static_cast<std::size_t>(outputs) * blocks; ++b) {
            const std::uint16_t d = floatToHalf(0.05f / 127.0f * 3.0f);
            std::memcpy(q + b * 34, &d, 2);
            for (int j = 0; j < 32; ++j)
                q[b * 34 + 2 + static_cast<std::size_t>(j)] = static_cast<std::byte>(static_cast<std::int8_t>((j * 37 + static_cast<int>(b)) % 255 - 127));
        }
    }
};

struct Shape {
    const char *name;
    int rows, inputs, outputs;
    bool gelu, accumulate;
};

} // namespace

int main(int argc, char **argv)
{
    std::string unitName;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    int width = 1280;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--unit") unitName = next();
        else if (arg == "--threads") threads = std::max(1, std::atoi(next().c_str()));
        else if (arg == "--width") width = std::atoi(next().c_str());
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(next().c_str()));
        else {
            std::fprintf(stderr, "usage: quorvel-tile-kernel-bench [--unit amx|stand-in] [--threads n] [--width 1280] [--rounds n]\n");
            return 2;
        }
    }
    tiles::TileUnit unit = tiles::matrixUnitUsable() ? tiles::TileUnit::MatrixUnit : tiles::TileUnit::VectorStandIn;
    if (unitName == "amx") unit = tiles::TileUnit::MatrixUnit;
    else if (unitName == "stand-in") unit = tiles::TileUnit::VectorStandIn;
    if (!tiles::usable(unit)) {
        std::fprintf(stderr, "the tile unit is not usable here: %s\n",
                     unit == tiles::TileUnit::MatrixUnit ? std::string(tiles::matrixUnitMissing()).c_str() : "no AVX-512 BF16");
        return 1;
    }
    if (width % 64 != 0 || width < 64) {
        std::fprintf(stderr, "--width must be a multiple of 64\n");
        return 2;
    }
    std::printf("unit: %s; threads %d; width %d; best of %d rounds\n",
                unit == tiles::TileUnit::MatrixUnit ? "AMX" : "AVX-512 BF16 stand-in", threads, width, rounds);

    // The tile rate, one thread and all at once.
    const double registers = tiles::tileRate(unit, false, 2 * rounds);
    const double fromL1 = tiles::tileRate(unit, true, 2 * rounds);
    ThreadPool pool(threads);
    std::vector<double> perThread(static_cast<std::size_t>(threads));
    pool.parallelFor(threads, [&](std::int64_t begin, std::int64_t end) {
        for (auto t = begin; t < end; ++t)
            perThread[static_cast<std::size_t>(t)] = tiles::tileRate(unit, true, 2 * rounds);
    }, 1);
    double allThreads = 0.0;
    for (const double rate : perThread)
        allThreads += rate;
    std::printf("tile rate, 1 thread: %.0f GFLOP/s operands in tiles, %.0f GFLOP/s loaded from L1; %d threads at once: %.0f GFLOP/s\n",
                registers, fromL1, threads, allThreads);
    const bool int8 = unit == tiles::TileUnit::MatrixUnit ? tiles::matrixUnitInt8Usable() : tiles::vectorStandInInt8Usable();
    double int8FromL1 = 0.0, int8AllThreads = 0.0;
    if (int8) {
        const double int8Registers = tiles::tileRateInt8(unit, false, 2 * rounds);
        int8FromL1 = tiles::tileRateInt8(unit, true, 2 * rounds);
        pool.parallelFor(threads, [&](std::int64_t begin, std::int64_t end) {
            for (auto t = begin; t < end; ++t)
                perThread[static_cast<std::size_t>(t)] = tiles::tileRateInt8(unit, true, 2 * rounds);
        }, 1);
        for (const double rate : perThread)
            int8AllThreads += rate;
        std::printf("int8 tile rate (depth 32), 1 thread: %.0f GOP/s operands in tiles, %.0f GOP/s loaded from L1; %d threads at once: "
                    "%.0f GOP/s\n",
                    int8Registers, int8FromL1, threads, int8AllThreads);
    }

    const int positions = 1500;
    const Shape shapes[] = {
        {"q, k, v, out (x·Wᵀ + b)", positions, width, width, false, false},
        {"MLP up + GELU, bf16 out", positions, width, 4 * width, true, false},
        {"MLP down, added to x", positions, 4 * width, width, false, true},
        {"conv2 (3 taps)", positions, 3 * width, width, false, false},
        {"conv1 (128 mels x 3)", 2 * positions, 384, width, false, false},
    };
    ThreadPool single(1);
    std::printf("%-26s %-9s %14s %14s %14s %14s\n", "product", "weights", "1 thread", "share of L1", "all threads", "share of all");
    for (const Shape &s : shapes) {
        const Weights w(s.inputs, s.outputs);
        const auto x = toBf16(randomFloats(static_cast<std::size_t>(s.rows) * s.inputs, 5, 1.0f));
        const auto bias = randomFloats(static_cast<std::size_t>(s.outputs), 6, 1.0f);
        std::vector<float> y(static_cast<std::size_t>(s.rows) * s.outputs);
        std::vector<Bf16> yb(y.size());
        const tiles::Epilogue finish{bias.data(), s.gelu, s.accumulate};
        const double flops = 2.0 * s.rows * s.inputs * s.outputs;
        const tiles::PackedPanels packed(w.packed, s.inputs, s.outputs);
        const tiles::HalfRowPanels halves(w.halves.data(), s.inputs, s.outputs);
        const tiles::Q8RowPanels q8(w.q8.weight.bytes.get(), s.inputs, s.outputs);
        const std::pair<const char *, const tiles::PanelSource *> sources[] = {{"bf16", &packed}, {"f16", &halves}, {"q8_0", &q8}};
        for (const auto &[name, source] : sources) {
            const auto run = [&](ThreadPool &on) {
                if (s.gelu)
                    tiles::product(on, unit, x.data(), s.inputs, s.rows, *source, finish, yb.data(), s.outputs);
                else
                    tiles::product(on, unit, x.data(), s.inputs, s.rows, *source, finish, y.data(), s.outputs);
            };
            const double one = flops / bestSeconds(std::max(1, rounds / 2), [&] { run(single); }) / 1e9;
            const double all = flops / bestSeconds(rounds, [&] { run(pool); }) / 1e9;
            std::printf("%-26s %-9s %9.0f GF/s %13.0f%% %9.0f GF/s %13.0f%%\n", s.name, name, one, 100.0 * one / fromL1, all,
                        100.0 * all / allThreads);
        }
        if (int8 && s.inputs % 32 == 0) {
            const auto xf = randomFloats(static_cast<std::size_t>(s.rows) * s.inputs, 5, 1.0f);
            std::vector<std::int8_t> quants(xf.size());
            std::vector<float> scales(static_cast<std::size_t>(s.rows) * (s.inputs / 32));
            int8::quantizeRows(xf.data(), s.rows, s.inputs, static_cast<std::size_t>(s.inputs), int8::ByteForm::Signed, quants.data(),
                               scales.data());
            int8::PackedQ8 packed8;
            const double packing = bestSeconds(rounds, [&] { packed8.pack(pool, w.q8, InstructionSet::Avx512); });
            const auto run = [&](ThreadPool &on) {
                if (s.gelu)
                    tiles::productInt8(on, unit, quants.data(), scales.data(), s.rows, packed8, s.outputs, finish, yb.data(), s.outputs);
                else
                    tiles::productInt8(on, unit, quants.data(), scales.data(), s.rows, packed8, s.outputs, finish, y.data(), s.outputs);
            };
            const double one = flops / bestSeconds(std::max(1, rounds / 2), [&] { run(single); }) / 1e9;
            const double all = flops / bestSeconds(rounds, [&] { run(pool); }) / 1e9;
            std::printf("%-26s %-9s %9.0f GOP/s %12.0f%% %9.0f GOP/s %12.0f%%  (packing %.2f ms)\n", s.name, "int8 q8_0", one,
                        100.0 * one / int8FromL1, all, 100.0 * all / int8AllThreads, 1e3 * packing);
        }
        // The fp32 path's product of the same shape for scale.
        const auto xf = randomFloats(static_cast<std::size_t>(s.rows) * s.inputs, 5, 1.0f);
        const auto blas = [&](ThreadPool &on) {
            ops::gemm(on, true, s.rows, s.outputs, s.inputs, 1.0f, xf.data(), s.inputs, w.values.data(), s.inputs, 0.0f, y.data(), s.outputs);
        };
        const double blasOne = flops / bestSeconds(std::max(1, rounds / 2), [&] { blas(single); }) / 1e9;
        const double blasAll = flops / bestSeconds(rounds, [&] { blas(pool); }) / 1e9;
        std::printf("%-26s %-9s %9.0f GF/s %14s %9.0f GF/s\n", s.name, "f32 sgemm", blasOne, "", blasAll);
    }

    // Self-attention of one encoder block.
    const int heads = width / 64;
    const auto count = static_cast<std::size_t>(positions) * width;
    const auto q = randomFloats(count, 1, 1.0f), k = randomFloats(count, 2, 1.0f), v = randomFloats(count, 3, 1.0f);
    std::vector<Bf16> qh(count), kh(count), vh(count), out(count);
    ops::splitHeads(pool, {{q.data(), qh.data()}, {k.data(), kh.data()}, {v.data(), vh.data()}}, positions, width, heads);
    const double attentionFlops = 4.0 * positions * positions * width;
    const double onePass = bestSeconds(rounds, [&] {
        (void)tiles::attention(pool, unit, qh.data(), kh.data(), vh.data(), out.data(), positions, positions, width, heads, -1);
    });
    std::vector<float> outF(count);
    const double f32 = bestSeconds(rounds, [&] {
        ops::attention(pool, q.data(), k.data(), v.data(), outF.data(), positions, positions, width, heads, -1);
    });
    std::printf("attention, %d positions, %d heads: one pass %.1f ms (%.0f GFLOP/s), f32 %.1f ms (%.0f GFLOP/s)\n", positions, heads,
                1e3 * onePass, attentionFlops / onePass / 1e9, 1e3 * f32, attentionFlops / f32 / 1e9);
    return 0;
}
