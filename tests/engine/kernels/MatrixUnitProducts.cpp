// The bf16 products on the matrix units: every shape the engine asks for, against a double-precision product of
// the same bf16 values. Our own tile kernels run on AMX and on their AVX-512 BF16 stand-in, which carries out the same tile instructions on the same operands (so their addressing,
// shapes and configuration are checked on CPUs without AMX too).
#include "tests/engine/EngineTestSupport.h"

#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/network/AudioEncoder.h"

#include "engine/kernels/packing/TileWeightPacking.h"
#include "engine/network/TensorOps.h"
#include "engine/runtime/ThreadPool.h"
#include "engine/kernels/TileInstructions.h"
#include "engine/kernels/products/TileProducts.h"
#include "engine/runtime/TileUnit.h"
#include "engine/model/WeightTypes.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;
namespace tools = quorvel::tools;

namespace {

std::vector<float> randomValues(std::size_t count, unsigned seed, float spread = 1.0f)
{
    auto values = normalValues(count, seed, spread);
    for (auto &value : values)
        value = toFloat(toBf16(value));   // exactly representable, so only the products round
    return values;
}

std::vector<Bf16> asBf16(const std::vector<float> &values)
{
    std::vector<Bf16> converted(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        converted[i] = toBf16(values[i]);
    return converted;
}

// A layer of f32 weights (exactly representable in bf16), which the products convert to packed bf16.
struct TestLayer {
    Linear layer;
    std::vector<float> weight;
};

TestLayer testLayer(int inputs, int outputs)
{
    TestLayer test;
    Linear &layer = test.layer;
    layer.inputs = inputs;
    layer.outputs = outputs;
    test.weight = randomValues(static_cast<std::size_t>(inputs) * outputs, 7, 0.05f);
    const std::size_t bytes = test.weight.size() * sizeof(float);
    layer.weight.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    std::memcpy(layer.weight.bytes.get(), test.weight.data(), bytes);
    layer.weight.type = WeightType::F32;
    layer.weight.rowBytes = static_cast<std::size_t>(inputs) * sizeof(float);
    layer.bias = randomValues(static_cast<std::size_t>(outputs), 8);
    return test;
}

// x·Wᵀ + b in double precision, [rows × outputs].
std::vector<double> exactProduct(const std::vector<float> &x, int rows, const TestLayer &test)
{
    const Linear &layer = test.layer;
    std::vector<double> y(static_cast<std::size_t>(rows) * layer.outputs);
    for (int r = 0; r < rows; ++r) {
        for (int o = 0; o < layer.outputs; ++o) {
            double sum = layer.bias[static_cast<std::size_t>(o)];
            for (int i = 0; i < layer.inputs; ++i)
                sum += double(x[static_cast<std::size_t>(r) * layer.inputs + i]) * test.weight[static_cast<std::size_t>(o) * layer.inputs + i];
            y[static_cast<std::size_t>(r) * layer.outputs + o] = sum;
        }
    }
    return y;
}

// Where the tile kernel's weights come from in a test row.
enum class Source { Packed, Bf16Rows, HalfRows, Q8Rows };

// A random [outputs × inputs] matrix stored as `source` stores it, and its values as the kernel multiplies them
// (decoded, then rounded to bf16).
struct StoredWeights {
    Source source = Source::Packed;
    int inputs = 0, outputs = 0;
    std::vector<float> values;              // what the kernel multiplies, row-major
    std::vector<Bf16> bf16Rows;
    std::vector<std::uint16_t> halfRows;
    std::vector<std::byte> q8Blocks;
    PackedWeights packed;

    StoredWeights(Source kind, int in, int out)
        : source(kind)
        , inputs(in)
        , outputs(out)
    {
        const auto count = static_cast<std::size_t>(inputs) * outputs;
        values = randomValues(count, 7, 0.05f);
        switch (source) {
        case Source::Packed:
            packed = bf16::allocatePacked(inputs, outputs);
            for (int first = 0; first < outputs; first += bf16::kBlockOutputs)
                bf16::packRows(values.data() + static_cast<std::size_t>(first) * inputs, first,
                               std::min(bf16::kBlockOutputs, outputs - first), inputs, packed);
            break;
        case Source::Bf16Rows:
            bf16Rows = asBf16(values);
            break;
        case Source::HalfRows: {
            std::mt19937 generator(17);
            std::normal_distribution<float> normal(0.0f, 0.05f);
            halfRows.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                halfRows[i] = floatToHalf(normal(generator));
                values[i] = toFloat(toBf16(halfToFloat(halfRows[i])));
            }
            break;
        }
        case Source::Q8Rows: {
            std::mt19937 generator(19);
            std::uniform_int_distribution<int> quantum(-127, 127);
            std::uniform_real_distribution<float> scale(1e-4f, 1e-3f);
            const int blocks = inputs / 32;
            q8Blocks.resize(static_cast<std::size_t>(outputs) * blocks * 34);
            for (int o = 0; o < outputs; ++o) {
                for (int b = 0; b < blocks; ++b) {
                    std::byte *block = q8Blocks.data() + (static_cast<std::size_t>(o) * blocks + b) * 34;
                    const std::uint16_t d = floatToHalf(scale(generator));
                    std::memcpy(block, &d, 2);
                    for (int j = 0; j < 32; ++j) {
                        const auto q = static_cast<std::int8_t>(quantum(generator));
                        std::memcpy(block + 2 + j, &q, 1);
                        values[static_cast<std::size_t>(o) * inputs + b * 32 + j] = toFloat(toBf16(float(q) * halfToFloat(d)));
                    }
                }
            }
            break;
        }
        }
    }

    std::unique_ptr<tiles::PanelSource> panels() const
    {
        switch (source) {
        case Source::Packed: return std::make_unique<tiles::PackedPanels>(packed, inputs, outputs);
        case Source::Bf16Rows: return std::make_unique<tiles::Bf16RowPanels>(bf16Rows.data(), inputs, outputs);
        case Source::HalfRows: return std::make_unique<tiles::HalfRowPanels>(halfRows.data(), inputs, outputs);
        case Source::Q8Rows: return std::make_unique<tiles::Q8RowPanels>(q8Blocks.data(), inputs, outputs);
        }
        return nullptr;
    }
};

double gelu(double x)
{
    return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
}

// The operands of one product of the tile kernel's table and its exact result in double precision.
struct ExactProduct {
    StoredWeights weights;
    std::vector<float> x, bias, before;
    std::vector<double> expected;

    ExactProduct(Source source, int rows, int inputs, int outputs, bool withBias, bool gelu, bool accumulate)
        : weights(source, inputs, outputs)
        , x(randomValues(static_cast<std::size_t>(rows) * inputs, 9))
        , bias(randomValues(static_cast<std::size_t>(outputs), 8))
        , before(randomValues(static_cast<std::size_t>(rows) * outputs, 10))
        , expected(static_cast<std::size_t>(rows) * outputs)
    {
        for (int r = 0; r < rows; ++r) {
            for (int o = 0; o < outputs; ++o) {
                double sum = withBias ? bias[static_cast<std::size_t>(o)] : 0.0;
                for (int i = 0; i < inputs; ++i)
                    sum += double(x[static_cast<std::size_t>(r) * inputs + i]) * weights.values[static_cast<std::size_t>(o) * inputs + i];
                const auto at = static_cast<std::size_t>(r) * outputs + o;
                expected[at] = gelu ? ::gelu(sum) : sum + (accumulate ? before[at] : 0.0);
            }
        }
    }
};

// What the last row made, kept for the next row with the same key: a tile unit's row and its stand-in's follow
// each other in the tables and share their operands and exact result, which are most of a row's time.
template <typename Key, typename Value>
class LastRow {
public:
    template <typename Make>
    Value &get(const Key &key, Make make)
    {
        if (!m_value || m_key != key) {
            m_value.reset();
            m_value = make();
            m_key = key;
        }
        return *m_value;
    }

private:
    Key m_key{};
    std::unique_ptr<Value> m_value;
};

// Why a unit cannot run the tile kernels on this CPU; empty when it can.
QByteArray missingUnit(tiles::TileUnit unit)
{
    if (unit == tiles::TileUnit::MatrixUnit && !tiles::matrixUnitUsable())
        return "AMX rows: " + QByteArray(tiles::matrixUnitMissing().data(), static_cast<qsizetype>(tiles::matrixUnitMissing().size()));
    if (unit == tiles::TileUnit::VectorStandIn && !tiles::vectorStandInUsable())
        return "this CPU has no AVX-512 BF16 instructions for the tile kernels' stand-in";
    return {};
}

// Random queries, keys and values of a self-attention, what the f32 attention makes of them, and the three
// split into bf16 heads as the bf16 attention takes them; `out` is for the bf16 attention's result.
struct HeadedAttention {
    std::size_t count;
    std::vector<float> expected;
    std::vector<Bf16> qHeads, kHeads, vHeads, out;

    HeadedAttention(ThreadPool &pool, int positions, int width, int heads, int causalOffset)
        : count(static_cast<std::size_t>(positions) * width)
        , expected(count)
        , qHeads(count)
        , kHeads(count)
        , vHeads(count)
        , out(count)
    {
        const auto q = randomValues(count, 1), k = randomValues(count, 2), v = randomValues(count, 3);
        ops::attention(pool, q.data(), k.data(), v.data(), expected.data(), positions, positions, width, heads, causalOffset);
        ops::splitHeads(pool, {{q.data(), qHeads.data()}, {k.data(), kHeads.data()}, {v.data(), vHeads.data()}}, positions, width, heads);
    }

    // A result the next attention must write whole: a row that shares this attention with the last one starts
    // from nothing.
    Bf16 *clearedOut()
    {
        std::fill(out.begin(), out.end(), Bf16{});
        return out.data();
    }

    // How far `out` is from the f32 attention's result.
    [[nodiscard]] double outError() const
    {
        std::vector<float> actual(count);
        for (std::size_t i = 0; i < count; ++i)
            actual[i] = toFloat(out[i]);
        return relativeError(actual, std::vector<double>(expected.begin(), expected.end()));
    }
};

// QSKIP returns from the function it is written in: these are macros so that they end the test.
#define REQUIRE_UNIT(unit)                                 \
    do {                                                   \
        if (const QByteArray why = missingUnit(unit); !why.isEmpty()) \
            QSKIP(why.constData());                        \
    } while (false)

} // namespace

Q_DECLARE_METATYPE(Source)
Q_DECLARE_METATYPE(tiles::TileUnit)

class MatrixUnitProducts : public QObject {
    Q_OBJECT

    LastRow<std::tuple<Source, int, int, int, bool, bool, bool>, ExactProduct> m_lastProduct;
    LastRow<std::tuple<int, int, int, int>, HeadedAttention> m_lastAttention;

private Q_SLOTS:
    // The bf16 path's products as the encoder and the cross-attention cache call them (ops::linear on the weights
    // WeightPanels converts), on AMX: a token's and a prompt's few rows, a short window and the encoder's 1500.
    void linearMatchesTheExactProduct_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<bool>("accumulate");
        QTest::newRow("one token") << 1 << 384 << 1280 << false;
        QTest::newRow("eight tokens, added") << 8 << 80 << 200 << true;
        QTest::newRow("nine rows") << 9 << 80 << 200 << false;
        QTest::newRow("a prompt, added") << 100 << 384 << 1280 << true;
        QTest::newRow("a window") << 1500 << 384 << 1280 << false;
        QTest::newRow("a window, added") << 1500 << 80 << 200 << true;
    }

    void linearMatchesTheExactProduct()
    {
        REQUIRE_UNIT(tiles::TileUnit::MatrixUnit);
        QFETCH(int, rows);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(bool, accumulate);
        ThreadPool pool(4);
        ops::Products products(pool, InstructionSet::Amx);
        const TestLayer layer = testLayer(inputs, outputs);
        const auto x = randomValues(static_cast<std::size_t>(rows) * inputs, 9);
        const auto before = randomValues(static_cast<std::size_t>(rows) * outputs, 10);
        std::vector<float> y = before;
        ops::linear(products, asBf16(x).data(), rows, layer.layer, y.data(), accumulate);

        std::vector<double> expected = exactProduct(x, rows, layer);
        for (std::size_t at = 0; at < expected.size() && accumulate; ++at)
            expected[at] += before[at];
        QVERIFY2(relativeError(y, expected) < 1e-5, qPrintable(QString::number(relativeError(y, expected))));
    }

    // The encoder's MLP: GELU inside the product, written in bf16.
    void linearWithGeluMatchesTheExactValues_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("a short window") << 20;
        QTest::newRow("a window") << 1500;
    }

    void linearWithGeluMatchesTheExactValues()
    {
        REQUIRE_UNIT(tiles::TileUnit::MatrixUnit);
        QFETCH(int, rows);
        const int inputs = 80, outputs = 200;
        ThreadPool pool(4);
        ops::Products products(pool, InstructionSet::Amx);
        const TestLayer layer = testLayer(inputs, outputs);
        const auto x = randomValues(static_cast<std::size_t>(rows) * inputs, 11);
        std::vector<Bf16> y(static_cast<std::size_t>(rows) * outputs);
        ops::linearGelu(products, asBf16(x).data(), rows, layer.layer, y.data());

        std::vector<double> expected = exactProduct(x, rows, layer);
        std::vector<float> actual(y.size());
        for (std::size_t at = 0; at < expected.size(); ++at) {
            expected[at] = 0.5 * expected[at] * (1.0 + std::erf(expected[at] / std::sqrt(2.0)));
            actual[at] = toFloat(y[at]);
        }
        QVERIFY2(relativeError(actual, expected) < 8e-3, qPrintable(QString::number(relativeError(actual, expected))));
    }

    // The 64 bytes ldtilecfg reads, as the instruction set defines them: palette 1, reserved bytes zero, then
    // bytes per row of each tile (16-bit), then rows (8-bit); eight tiles of 16 rows × 64 bytes.
    void tileConfigurationHasTheInstructionsLayout()
    {
        const tiles::detail::TileConfig config = tiles::detail::fullTiles();
        unsigned char bytes[64];
        std::memcpy(bytes, &config, sizeof bytes);
        unsigned char expected[64] = {1};
        for (int t = 0; t < 8; ++t) {
            expected[16 + 2 * t] = 64;
            expected[48 + t] = 16;
        }
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), 64), QByteArray(reinterpret_cast<const char *>(expected), 64));
        QCOMPARE(alignof(tiles::detail::TileConfig), std::size_t{64});
    }

    // Our own kernel, against the exact product of the same values, on each unit. The kernel works in blocks of
    // 32 rows (two tiles of 16) × 32 outputs (half a panel of 64) × 32 inputs, and splits a product into tasks of
    // one panel and a part of the rows (as few parts as give each thread three tasks). The shapes are small but
    // cross each of those boundaries: two and more parts of rows, the last one ragged; all rows in one part; the
    // last block of rows not a whole tile, or less than one; outputs not a whole panel, half-panel or tile, and
    // fewer than half a panel; inputs not a multiple of 32 (80 mels × 3 taps), odd; each epilogue and each source
    // of weights.
    void ownKernelMatchesTheExactProduct_data()
    {
        QTest::addColumn<tiles::TileUnit>("unit");
        QTest::addColumn<Source>("source");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<bool>("bias");
        QTest::addColumn<bool>("gelu");
        QTest::addColumn<bool>("accumulate");
        struct Row {
            const char *name;
            Source source;
            int threads, rows, inputs, outputs;
            bool bias, gelu, accumulate;
        };
        const Row rows[] = {
            {"two parts of rows, the last ending in 28 rows", Source::Packed, 4, 220, 64, 512, true, false, false},
            {"all rows in one part, GELU to bf16", Source::Packed, 4, 100, 64, 768, true, true, false},
            {"three parts of rows, the last of 8 rows, added", Source::Packed, 4, 200, 96, 256, true, false, true},
            {"conv1 frames, 80 mels x 3 taps, five parts", Source::Packed, 4, 300, 240, 128, true, false, false},
            {"a prompt's rows", Source::Packed, 4, 3, 128, 200, false, false, false},
            {"ragged rows and outputs", Source::Bf16Rows, 4, 37, 64, 200, true, false, false},
            {"odd inputs, fewer outputs than half a panel", Source::Bf16Rows, 3, 50, 71, 40, true, false, true},
            {"f16 rows", Source::HalfRows, 4, 100, 96, 136, true, false, false},
            {"f16 rows, inputs not a multiple of 32, GELU", Source::HalfRows, 4, 33, 80, 72, true, true, false},
            {"q8_0 blocks, two parts of rows", Source::Q8Rows, 4, 220, 64, 512, true, false, false},
            {"q8_0 blocks, ragged rows, added", Source::Q8Rows, 4, 45, 128, 100, false, false, true},
        };
        for (const Row &row : rows) {
            for (const auto unit : {tiles::TileUnit::MatrixUnit, tiles::TileUnit::VectorStandIn}) {
                QTest::addRow("%s: %s", unit == tiles::TileUnit::MatrixUnit ? "AMX" : "stand-in", row.name)
                    << unit << row.source << row.threads << row.rows << row.inputs << row.outputs << row.bias << row.gelu << row.accumulate;
            }
        }
    }

    void ownKernelMatchesTheExactProduct()
    {
        QFETCH(tiles::TileUnit, unit);
        QFETCH(Source, source);
        QFETCH(int, threads);
        QFETCH(int, rows);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(bool, bias);
        QFETCH(bool, gelu);
        QFETCH(bool, accumulate);
        REQUIRE_UNIT(unit);
        ThreadPool pool(threads);
        const ExactProduct &exact = m_lastProduct.get(std::tuple{source, rows, inputs, outputs, bias, gelu, accumulate}, [&] {
            return std::make_unique<ExactProduct>(source, rows, inputs, outputs, bias, gelu, accumulate);
        });
        const auto panels = exact.weights.panels();
        const tiles::Epilogue finish{bias ? exact.bias.data() : nullptr, gelu, accumulate};

        std::vector<float> actual;
        double tolerance = 1e-5;
        if (gelu) {
            std::vector<Bf16> y(exact.expected.size());
            tiles::product(pool, unit, asBf16(exact.x).data(), inputs, rows, *panels, finish, y.data(), outputs);
            for (const Bf16 value : y)
                actual.push_back(toFloat(value));
            tolerance = 8e-3;   // bf16 output
        } else {
            actual = exact.before;
            tiles::product(pool, unit, asBf16(exact.x).data(), inputs, rows, *panels, finish, actual.data(), outputs);
        }
        QVERIFY2(relativeError(actual, exact.expected) < tolerance, qPrintable(QString::number(relativeError(actual, exact.expected))));
    }

    // The bf16 path's products on int8 tiles (tdpbssd, one q8_0 block per tile product) as the encoder calls them
    // (ops::linear, ops::linearGelu on bf16 rows), on each unit, against a double-precision product of the same
    // quantized activations and q8_0 weights, block by block with both scales: the split (two parts of rows, the
    // last ending in a short block; all rows at once), ragged rows and outputs (fewer than half a panel, an odd
    // number of packed panels), one block of inputs, each epilogue (GELU written in bf16).
    void int8KernelMatchesTheExactProduct_data()
    {
        QTest::addColumn<tiles::TileUnit>("unit");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<bool>("gelu");
        QTest::addColumn<bool>("accumulate");
        struct Row {
            const char *name;
            int threads, rows, inputs, outputs;
            bool gelu, accumulate;
        };
        const Row rows[] = {
            {"two parts of rows, the last block of 28", 4, 220, 96, 512, false, false},
            {"all rows in one part, 12 panels, added", 4, 100, 64, 768, false, true},
            {"ragged rows and outputs, one block", 3, 37, 32, 40, false, false},
            {"a prompt's rows, GELU to bf16", 2, 3, 128, 200, true, false},
            {"ragged rows, GELU to bf16, three packed panels", 4, 45, 64, 96, true, false},
        };
        for (const Row &row : rows) {
            for (const auto unit : {tiles::TileUnit::MatrixUnit, tiles::TileUnit::VectorStandIn}) {
                QTest::addRow("%s: %s", unit == tiles::TileUnit::MatrixUnit ? "AMX" : "stand-in", row.name)
                    << unit << row.threads << row.rows << row.inputs << row.outputs << row.gelu << row.accumulate;
            }
        }
    }

    void int8KernelMatchesTheExactProduct()
    {
        QFETCH(tiles::TileUnit, unit);
        QFETCH(int, threads);
        QFETCH(int, rows);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(bool, gelu);
        QFETCH(bool, accumulate);
        if (unit == tiles::TileUnit::MatrixUnit && !tiles::matrixUnitInt8Usable())
            QSKIP(qPrintable(u"AMX rows: "_qs + QString::fromLatin1(tiles::matrixUnitInt8Missing())));
        if (unit == tiles::TileUnit::VectorStandIn && !(tiles::vectorStandInInt8Usable() && tiles::vectorStandInUsable()))
            QSKIP("this CPU lacks the AVX-512 VNNI and BF16 instructions of the int8 kernel's stand-in");
        ThreadPool pool(threads);
        const StoredWeights weights(Source::Q8Rows, inputs, outputs);
        const int blocks = inputs / 32;
        Linear layer;
        layer.inputs = inputs;
        layer.outputs = outputs;
        layer.weight.type = WeightType::Q8_0;
        layer.weight.rowBytes = static_cast<std::size_t>(blocks) * 34;
        layer.weight.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, (weights.q8Blocks.size() + 63) / 64 * 64)));
        std::memcpy(layer.weight.bytes.get(), weights.q8Blocks.data(), weights.q8Blocks.size());
        layer.bias = randomValues(static_cast<std::size_t>(outputs), 8);
        const auto x = randomValues(static_cast<std::size_t>(rows) * inputs, 9);   // exactly bf16
        std::vector<std::int8_t> quants(x.size());
        std::vector<float> scales(static_cast<std::size_t>(rows) * blocks);
        int8::quantizeRows(x.data(), rows, inputs, static_cast<std::size_t>(inputs), int8::ByteForm::Signed, quants.data(), scales.data());
        const auto before = randomValues(static_cast<std::size_t>(rows) * outputs, 10);

        std::vector<double> expected(before.size());
        for (int r = 0; r < rows; ++r) {
            for (int o = 0; o < outputs; ++o) {
                double sum = layer.bias[static_cast<std::size_t>(o)];
                for (int b = 0; b < blocks; ++b) {
                    const std::byte *block = weights.q8Blocks.data() + (static_cast<std::size_t>(o) * blocks + b) * 34;
                    std::uint16_t half;
                    std::memcpy(&half, block, 2);
                    std::int64_t dot = 0;
                    for (int j = 0; j < 32; ++j)
                        dot += std::int64_t{quants[static_cast<std::size_t>(r) * inputs + b * 32 + j]} * static_cast<std::int8_t>(block[2 + j]);
                    sum += double(dot) * scales[static_cast<std::size_t>(r) * blocks + b] * halfToFloat(half);
                }
                const auto at = static_cast<std::size_t>(r) * outputs + o;
                expected[at] = gelu ? ::gelu(sum) : sum + (accumulate ? before[at] : 0.0);
            }
        }
        ops::Products products(pool, InstructionSet::Amx, ComputePath::Bf16);
        products.unit = unit;
        products.manyRows = ops::ManyRowKernel::Int8Tiles;
        std::vector<float> actual = before;
        double tolerance = 1e-5;
        if (gelu) {
            std::vector<Bf16> y(expected.size());
            ops::linearGelu(products, asBf16(x).data(), rows, layer, y.data());
            for (std::size_t at = 0; at < y.size(); ++at)
                actual[at] = toFloat(y[at]);
            tolerance = 8e-3;   // bf16 output
        } else {
            ops::linear(products, asBf16(x).data(), rows, layer, actual.data(), accumulate);
        }
        QVERIFY2(relativeError(actual, expected) < tolerance, qPrintable(QString::number(relativeError(actual, expected))));
    }

    // Attention in one pass (scores in L1, online softmax) against the f32 attention of the same values: the
    // difference is the rounding of the weights to bf16. It works per head in tasks of 64 queries, tiles of 16
    // queries, blocks of 256 keys (the last one shorter), scored four key tiles at a time, then two. The shapes
    // cross those: several key blocks, a last block of 96 keys (one group of four tiles, then two) and of 224 (three
    // and two), keys not a multiple of 32, queries not a multiple of 16 or of a task; Whisper's head width 64, and
    // 32; 20 heads side by side in a row of 1280 as in Whisper's encoder; causal masks.
    void ownAttentionMatchesTheF32Attention_data()
    {
        QTest::addColumn<tiles::TileUnit>("unit");
        QTest::addColumn<int>("positions");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("heads");
        QTest::addColumn<int>("causalOffset");
        struct Row {
            const char *name;
            int positions, width, heads, causalOffset;
        };
        const Row rows[] = {
            {"a window of 600, head width 64", 600, 128, 2, -1},
            {"480 positions, 20 heads", 480, 1280, 20, -1},
            {"37 positions, causal", 37, 128, 2, 0},
            {"300 positions, causal after 5, head width 32", 300, 96, 3, 5},
        };
        for (const Row &row : rows) {
            for (const auto unit : {tiles::TileUnit::MatrixUnit, tiles::TileUnit::VectorStandIn}) {
                QTest::addRow("%s: %s", unit == tiles::TileUnit::MatrixUnit ? "AMX" : "stand-in", row.name)
                    << unit << row.positions << row.width << row.heads << row.causalOffset;
            }
        }
    }

    void ownAttentionMatchesTheF32Attention()
    {
        QFETCH(tiles::TileUnit, unit);
        QFETCH(int, positions);
        QFETCH(int, width);
        QFETCH(int, heads);
        QFETCH(int, causalOffset);
        REQUIRE_UNIT(unit);
        ThreadPool pool(4);
        HeadedAttention &attention = m_lastAttention.get(std::tuple{positions, width, heads, causalOffset}, [&] {
            return std::make_unique<HeadedAttention>(pool, positions, width, heads, causalOffset);
        });
        QVERIFY(tiles::attention(pool, unit, attention.qHeads.data(), attention.kHeads.data(), attention.vHeads.data(),
                                 attention.clearedOut(), positions, positions, width, heads, causalOffset));

        const double error = attention.outError();
        QVERIFY2(error < 2e-2, qPrintable(QString::number(error)));
    }

    void ownAttentionLeavesOtherHeadWidthsToTheProducts()
    {
        REQUIRE_UNIT(tiles::TileUnit::VectorStandIn);
        ThreadPool pool(2);
        std::vector<Bf16> values(16 * 48), out(16 * 48);
        QVERIFY(!tiles::attention(pool, tiles::TileUnit::VectorStandIn, values.data(), values.data(), values.data(), out.data(), 16, 16,
                                  48, 1, -1));
    }

    // The whole encoder on the bf16 path against the fp32 path: a head width the tile attention takes (32) and
    // one it leaves to the f32 attention (48; no published model has it, but a file may).
    void encoderOnTheTilesAgreesWithTheFp32Path_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("heads");
        QTest::newRow("head width 32, attention on the tiles") << 64 << 2;
        QTest::newRow("head width 48, f32 attention") << 96 << 2;
    }

    void encoderOnTheTilesAgreesWithTheFp32Path()
    {
        REQUIRE_UNIT(tiles::TileUnit::MatrixUnit);
        QFETCH(int, width);
        QFETCH(int, heads);
        tools::ModelShape shape;
        shape.width = width;
        shape.audioHeads = shape.textHeads = heads;
        shape.audioContext = 100;
        shape.audioLayers = shape.textLayers = 1;
        QTemporaryDir dir;
        const auto path = writeBytes(dir, u"model.bin"_qs, modelBytes(shape));
        const auto mel = normalValues(static_cast<std::size_t>(shape.melBins) * 2 * shape.audioContext, 12, 0.5f);
        AlignedVector<float> features[2];
        int at = 0;
        for (const ComputePath computePath : {ComputePath::Fp32, ComputePath::Bf16}) {
            // At the matrix units' level whatever QUORVEL_ENGINE_ISA caps: this compares the tile kernels.
            const auto model = loadModel(path, computePath, InstructionSet::Amx);
            QVERIFY2(model, model ? "" : model.error().message.c_str());
            Session session(model.value(), 4);
            QVERIFY(session.encoder().encode(mel, features[at++]));
        }
        const double error = relativeError(features[1], std::vector<double>(features[0].begin(), features[0].end()));
        QVERIFY2(error < 2e-2, qPrintable(QString::number(error)));
    }
};

QTEST_GUILESS_MAIN(MatrixUnitProducts)
#include "MatrixUnitProducts.moc"
