// The int8 paths' pieces: the activation quantizer on its own, the many-row products against the exact product
// of the same quantized activations and weights (int8), of the stored weights (f32, on weights of other types) or
// of the same bf16-rounded activations and weights (bf16, where the CPU has AVX-512 BF16), and the encoder's
// one-pass attention in f32 and bf16 against the f32 attention, at every level this CPU has.
#include "tests/engine/EngineTestSupport.h"

#include "engine/kernels/packing/ActivationQuantizer.h"
#include "engine/kernels/products/Bf16Products.h"
#include "engine/kernels/products/FloatProducts.h"
#include "engine/kernels/products/Int8Products.h"
#include "engine/kernels/packing/WeightPanels.h"
#include "engine/kernels/attention/OnePassAttention.h"
#include "engine/kernels/VectorExp.h"
#include "engine/network/TensorOps.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;

Q_DECLARE_METATYPE(quorvel::engine::InstructionSet)

namespace {

// A random q8_0 layer: every quantum from −128 to 127 occurs (−128 is the one whose magnitude needs the ninth
// bit), scales of different sizes per block, a bias.
Linear q8Layer(int inputs, int outputs)
{
    Linear layer;
    layer.inputs = inputs;
    layer.outputs = outputs;
    const int blocks = inputs / 32;
    layer.weight.type = WeightType::Q8_0;
    layer.weight.rowBytes = static_cast<std::size_t>(blocks) * 34;
    const std::size_t bytes = layer.weight.rowBytes * outputs;
    layer.weight.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    std::mt19937 generator(19);
    std::uniform_int_distribution<int> quantum(-128, 127);
    std::uniform_real_distribution<float> scale(1e-4f, 2e-3f);
    for (int o = 0; o < outputs; ++o) {
        for (int b = 0; b < blocks; ++b) {
            std::byte *block = layer.weight.bytes.get() + static_cast<std::size_t>(o) * layer.weight.rowBytes + 34 * b;
            const std::uint16_t d = floatToHalf(scale(generator));
            std::memcpy(block, &d, 2);
            for (int j = 0; j < 32; ++j) {
                const auto q = static_cast<std::int8_t>(quantum(generator));
                std::memcpy(block + 2 + j, &q, 1);
            }
        }
    }
    layer.bias = normalValues(static_cast<std::size_t>(outputs), 8, 0.1f);
    return layer;
}

// x·Wᵀ + b in double precision from x quantized as the product quantizes it and the layer's own q8_0 values.
std::vector<double> exactQuantizedProduct(const std::vector<float> &x, int rows, const Linear &layer)
{
    const int blocks = layer.inputs / 32;
    std::vector<std::int8_t> quants(static_cast<std::size_t>(rows) * layer.inputs);
    std::vector<float> scales(static_cast<std::size_t>(rows) * blocks);
    int8::quantizeRows(x.data(), rows, layer.inputs, static_cast<std::size_t>(layer.inputs), int8::ByteForm::Signed, quants.data(),
                       scales.data());
    std::vector<double> y(static_cast<std::size_t>(rows) * layer.outputs);
    for (int r = 0; r < rows; ++r) {
        for (int o = 0; o < layer.outputs; ++o) {
            double sum = layer.bias[static_cast<std::size_t>(o)];
            for (int b = 0; b < blocks; ++b) {
                const std::byte *block = layer.weight.row(o) + 34 * b;
                std::uint16_t d;
                std::memcpy(&d, block, 2);
                std::int64_t dot = 0;
                for (int j = 0; j < 32; ++j)
                    dot += static_cast<std::int64_t>(static_cast<std::int8_t>(block[2 + j]))
                           * quants[static_cast<std::size_t>(r) * layer.inputs + 32 * b + j];
                sum += static_cast<double>(dot) * halfToFloat(d) * scales[static_cast<std::size_t>(r) * blocks + b];
            }
            y[static_cast<std::size_t>(r) * layer.outputs + o] = sum;
        }
    }
    return y;
}

// A layer of f16 or f32 weights (the convolutions, the matrices of an f16 file).
Linear floatLayer(int inputs, int outputs, bool half)
{
    Linear layer;
    layer.inputs = inputs;
    layer.outputs = outputs;
    layer.weight.type = half ? WeightType::F16 : WeightType::F32;
    layer.weight.rowBytes = static_cast<std::size_t>(inputs) * (half ? 2 : 4);
    const std::size_t bytes = layer.weight.rowBytes * outputs;
    layer.weight.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    const auto values = normalValues(static_cast<std::size_t>(inputs) * outputs, 29, 0.05f);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (half) {
            const std::uint16_t h = floatToHalf(values[i]);
            std::memcpy(layer.weight.bytes.get() + 2 * i, &h, 2);
        } else {
            std::memcpy(layer.weight.bytes.get() + 4 * i, &values[i], 4);
        }
    }
    layer.bias = normalValues(static_cast<std::size_t>(outputs), 8, 0.1f);
    return layer;
}

// Every value rounded to bf16, as the bf16 kernels round their operands.
std::vector<float> roundedToBf16(std::vector<float> values)
{
    for (float &v : values)
        v = toFloat(toBf16(v));
    return values;
}

// x·Wᵀ + b in double precision, x [rows × inputs] and W [outputs × inputs] as given.
std::vector<double> exactProduct(const std::vector<float> &x, int rows, const std::vector<float> &weights, const Linear &layer)
{
    std::vector<double> y(static_cast<std::size_t>(rows) * layer.outputs);
    for (int r = 0; r < rows; ++r) {
        for (int o = 0; o < layer.outputs; ++o) {
            double sum = layer.bias[static_cast<std::size_t>(o)];
            for (int i = 0; i < layer.inputs; ++i)
                sum += double(x[static_cast<std::size_t>(r) * layer.inputs + i]) * weights[static_cast<std::size_t>(o) * layer.inputs + i];
            y[static_cast<std::size_t>(r) * layer.outputs + o] = sum;
        }
    }
    return y;
}

// GELU or the accumulation applied to an exact product, as the epilogue does.
// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused merge operand, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void geluSixteenAtATime(std::vector<float> &values)
{
    for (std::size_t i = 0; i < values.size(); i += 16)
        _mm512_storeu_ps(values.data() + i, vectors::gelu16(_mm512_loadu_ps(values.data() + i)));
}
#pragma GCC diagnostic pop

void applyEpilogue(std::vector<double> &expected, const std::vector<float> &y, panels::Epilogue how)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (how.gelu)
            expected[i] = 0.5 * expected[i] * (1.0 + std::erf(expected[i] / std::sqrt(2.0)));
        else if (how.accumulate)
            expected[i] += y[i];
    }
}

} // namespace

class Int8Products : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quantizerRoundsEveryValueToHalfAStep_data()
    {
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("form");
        for (const int inputs : {32, 96, 1280, 71}) {
            QTest::addRow("%d signed", inputs) << inputs << static_cast<int>(int8::ByteForm::Signed);
            QTest::addRow("%d offset", inputs) << inputs << static_cast<int>(int8::ByteForm::Offset);
        }
    }

    // The AVX-512 and AVX2 quantizers write the bytes and scales of the plain one.
    void quantizerGivesTheSameBytesAtEveryLevel()
    {
        const int rows = 9, inputs = 200;
        auto x = normalValues(static_cast<std::size_t>(rows) * inputs, 11);
        x[7] = 127.0f;   // a block whose step is 1, with ties that round to even: 0.5 → 0, 1.5 → 2, −2.5 → −2
        x[5] = 0.5f;
        x[6] = 1.5f;
        x[8] = -2.5f;
        std::fill(x.begin() + inputs, x.begin() + inputs + 32, 0.0f);
        const int blocks = int8::blocksOf(inputs);
        for (const auto form : {int8::ByteForm::Signed, int8::ByteForm::Offset}) {
            std::vector<std::int8_t> plain(static_cast<std::size_t>(rows) * blocks * 32);
            std::vector<float> plainScales(static_cast<std::size_t>(rows) * blocks);
            int8::quantizeRows(x.data(), rows, inputs, inputs, form, plain.data(), plainScales.data(), InstructionSet::Portable);
            for (const auto level : {InstructionSet::Avx2, InstructionSet::Avx512}) {
                if (!vectorInstructionsAvailable(level))
                    continue;
                std::vector<std::int8_t> quants(plain.size());
                std::vector<float> scales(plainScales.size());
                int8::quantizeRows(x.data(), rows, inputs, inputs, form, quants.data(), scales.data(), level);
                QCOMPARE(quants, plain);
                QCOMPARE(scales, plainScales);
            }
        }
    }

    // |x − q·s| ≤ s/2 for every value, |q| ≤ 127, the largest magnitude of a block at ±127, zeros in the padding
    // past a row that is not whole blocks, and a block of zeros at scale 0. Rows of mixed magnitudes (a few
    // outliers, a block of tiny values, one of zeros) read from a wider matrix (stride).
    void quantizerRoundsEveryValueToHalfAStep()
    {
        QFETCH(int, inputs);
        QFETCH(int, form);
        const auto byteForm = static_cast<int8::ByteForm>(form);
        const int rows = 37;
        const int stride = inputs + 5;
        auto x = normalValues(static_cast<std::size_t>(rows) * stride, 7);
        for (int r = 0; r < rows; ++r) {
            float *row = x.data() + static_cast<std::size_t>(r) * stride;
            row[(r * 13) % inputs] *= 40.0f;   // an outlier
            if (r % 5 == 1)
                std::fill(row, row + std::min(inputs, 32), 0.0f);
            if (r % 5 == 2) {
                for (int i = 0; i < std::min(inputs, 32); ++i)
                    row[i] *= 1e-30f;
            }
        }
        const int blocks = int8::blocksOf(inputs);
        std::vector<std::int8_t> quants(static_cast<std::size_t>(rows) * blocks * 32, 99);
        std::vector<float> scales(static_cast<std::size_t>(rows) * blocks, -1.0f);
        ThreadPool pool(4);
        int8::quantizeRows(pool, x.data(), rows, inputs, static_cast<std::size_t>(stride), byteForm, quants.data(), scales.data());
        const int offset = byteForm == int8::ByteForm::Offset ? 128 : 0;
        for (int r = 0; r < rows; ++r) {
            for (int b = 0; b < blocks; ++b) {
                const float scale = scales[static_cast<std::size_t>(r) * blocks + b];
                int largest = 0;
                for (int j = 0; j < 32; ++j) {
                    const int i = 32 * b + j;
                    const std::int8_t stored = quants[static_cast<std::size_t>(r) * blocks * 32 + i];
                    const int q = (offset ? static_cast<int>(static_cast<std::uint8_t>(stored)) : static_cast<int>(stored)) - offset;
                    QVERIFY2(std::abs(q) <= 127, qPrintable(u"row %1 value %2: q = %3"_qs.arg(r).arg(i).arg(q)));
                    largest = std::max(largest, std::abs(q));
                    if (i >= inputs) {
                        QCOMPARE(q, 0);
                        continue;
                    }
                    const double value = x[static_cast<std::size_t>(r) * stride + i];
                    const double error = std::abs(value - static_cast<double>(q) * scale);
                    // Half a step, plus the rounding of the scale and of x·(127/largest) in f32.
                    QVERIFY2(error <= scale * (0.5 + 1e-6),
                             qPrintable(u"row %1 value %2: |x − q·s| = %3, s = %4"_qs.arg(r).arg(i).arg(error).arg(scale)));
                }
                if (scale == 0.0f)
                    QCOMPARE(largest, 0);
                else
                    QCOMPARE(largest, 127);
            }
        }
        QCOMPARE(scales[static_cast<std::size_t>(1) * blocks], 0.0f);   // row 1 begins with a block of zeros
        QVERIFY(scales[static_cast<std::size_t>(2) * blocks] > 0.0f);   // row 2 with one of tiny values
    }

    void productMatchesTheExactQuantizedProduct_data()
    {
        QTest::addColumn<InstructionSet>("level");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<int>("splitRows");     // 0: the product's own split
        QTest::addColumn<int>("splitPanels");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("epilogue");   // "bias", "gelu" or "added"
        struct Row {
            const char *name;
            int rows, inputs, outputs, splitRows, splitPanels, threads;
            const char *epilogue;
        };
        // Rows: whole kernel steps (6 at avx512, 4 below) and not (37, 5, 1); outputs: whole panels (32 at avx512,
        // 16 below) and not (100, 40, 8); inputs of an odd number of blocks (96) and of 40 (1280); splits of one task
        // per kernel step and panel, one task for everything, and the product's own on 1, 3 and 8 threads.
        const Row table[] = {
            {"own split, 8 threads", 240, 256, 160, 0, 0, 8, "bias"},
            {"own split, 3 threads, gelu", 240, 256, 160, 0, 0, 3, "gelu"},
            {"own split, 1 thread, added", 240, 256, 160, 0, 0, 1, "added"},
            {"ragged rows and outputs", 37, 96, 100, 0, 0, 4, "bias"},
            {"ragged, a task per step and panel", 37, 96, 100, 1, 1, 4, "added"},
            {"ragged, one task, gelu", 37, 96, 100, 1000, 1000, 4, "gelu"},
            {"uneven split", 50, 128, 40, 10, 3, 3, "bias"},
            {"five rows", 5, 64, 8, 0, 0, 4, "bias"},
            {"one row", 1, 1280, 40, 0, 0, 4, "added"},
        };
        for (const auto level : {InstructionSet::Avx2, InstructionSet::AvxVnni, InstructionSet::Avx512}) {
            for (const Row &row : table)
                QTest::addRow("%s %s", std::string(instructionSetName(level)).c_str(), row.name)
                    << level << row.rows << row.inputs << row.outputs << row.splitRows << row.splitPanels << row.threads
                    << QString::fromLatin1(row.epilogue);
        }
    }

    void productMatchesTheExactQuantizedProduct()
    {
        QFETCH(InstructionSet, level);
        QFETCH(int, rows);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(int, splitRows);
        QFETCH(int, splitPanels);
        QFETCH(int, threads);
        QFETCH(QString, epilogue);
        if (!vectorInstructionsAvailable(level))
            QSKIP(qPrintable(u"this CPU has no %1 instructions"_qs.arg(QString::fromLatin1(instructionSetName(level)))));
        const Linear layer = q8Layer(inputs, outputs);
        const auto x = normalValues(static_cast<std::size_t>(rows) * inputs, 3);
        auto expected = exactQuantizedProduct(x, rows, layer);
        std::vector<float> y = normalValues(expected.size(), 5);   // what an added product adds to
        const int8::Epilogue how{epilogue == u"gelu"_qs, epilogue == u"added"_qs};
        applyEpilogue(expected, y, how);
        ThreadPool pool(threads);
        int8::Scratch scratch;
        int8::product(pool, level, x.data(), rows, layer, how, y.data(), scratch, {splitRows, splitPanels});
        const double error = relativeError(y, expected);
        QVERIFY2(error <= 1e-5, qPrintable(u"relative error %1"_qs.arg(error)));
    }

    void normedProductsMatchNormThenProducts_data()
    {
        QTest::addColumn<InstructionSet>("level");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("threads");
        for (const auto level : {InstructionSet::Avx2, InstructionSet::AvxVnni, InstructionSet::Avx512}) {
            QTest::addRow("%s, 37 rows, 4 threads", std::string(instructionSetName(level)).c_str()) << level << 37 << 4;
            QTest::addRow("%s, 600 rows, 8 threads", std::string(instructionSetName(level)).c_str()) << level << 600 << 8;
            QTest::addRow("%s, 600 rows, 1 thread", std::string(instructionSetName(level)).c_str()) << level << 600 << 1;
        }
    }

    // The layer norm fused into the quantizing, and the later products of one input taking the first one's rows,
    // give exactly what the norm and then each product on its own give: the second and third products must not
    // quantize again nor read rows of another length, and a GELU product on the same rows keeps its epilogue.
    void normedProductsMatchNormThenProducts()
    {
        QFETCH(InstructionSet, level);
        QFETCH(int, rows);
        QFETCH(int, threads);
        if (!vectorInstructionsAvailable(level))
            QSKIP(qPrintable(u"this CPU has no %1 instructions"_qs.arg(QString::fromLatin1(instructionSetName(level)))));
        const int width = 96;
        const Linear first = q8Layer(width, 100), second = q8Layer(width, 40), third = q8Layer(width, 64);
        LayerNormWeights norm{normalValues(width, 21, 0.5f), normalValues(width, 22, 0.1f)};
        for (auto &w : norm.weight)
            w += 1.0f;
        const auto x = normalValues(static_cast<std::size_t>(rows) * width, 23, 2.0f);
        ThreadPool pool(threads);

        std::vector<float> normed(x.size());
        ops::layerNorm(pool, x.data(), normed.data(), rows, width, norm);
        int8::Scratch alone;
        std::vector<float> expected1(static_cast<std::size_t>(rows) * 100), expected2(static_cast<std::size_t>(rows) * 40),
            expected3(static_cast<std::size_t>(rows) * 64);
        int8::product(pool, level, normed.data(), rows, first, {}, expected1.data(), alone);
        int8::product(pool, level, normed.data(), rows, second, {}, expected2.data(), alone);
        int8::product(pool, level, normed.data(), rows, third, {true, false}, expected3.data(), alone);

        ops::Products products(pool, level, ComputePath::Int8);
        std::vector<float> y1(expected1.size()), y2(expected2.size()), y3(expected3.size()), unused(x.size());
        ops::normedLinears(products, x.data(), rows, norm, unused.data(),
                           {{&first, y1.data()}, {&second, y2.data()}, {&third, y3.data(), true}});
        QCOMPARE(y1, expected1);
        QCOMPARE(y2, expected2);
        QCOMPARE(y3, expected3);
    }

    void floatProductMatchesTheExactProduct_data()
    {
        QTest::addColumn<InstructionSet>("level");
        QTest::addColumn<bool>("bf16");   // the vdpbf16ps products, where the CPU has AVX-512 BF16
        QTest::addColumn<bool>("half");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<int>("splitRows");
        QTest::addColumn<int>("splitPanels");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("epilogue");
        struct Row {
            const char *name;
            bool half;
            int rows, inputs, outputs, splitRows, splitPanels, threads;
            const char *epilogue;
        };
        // The first convolution's 240 inputs (80 mels × 3 taps), an odd 71; rows and outputs whole and ragged
        // against 6 (4) rows × 32 (16) outputs; a task per step and panel, one task, the own split.
        const Row table[] = {
            {"f16, conv-like, gelu", true, 150, 240, 96, 0, 0, 4, "gelu"},
            {"f16, ragged, a task per step", true, 37, 71, 100, 1, 1, 4, "bias"},
            {"f32, ragged, one task, added", false, 37, 64, 40, 1000, 1000, 4, "added"},
            {"f32, own split", false, 120, 128, 64, 0, 0, 4, "bias"},
        };
        for (const auto level : {InstructionSet::Avx2, InstructionSet::Avx512}) {
            for (const Row &row : table)
                QTest::addRow("%s %s", std::string(instructionSetName(level)).c_str(), row.name)
                    << level << false << row.half << row.rows << row.inputs << row.outputs << row.splitRows << row.splitPanels << row.threads
                    << QString::fromLatin1(row.epilogue);
        }
        // bf16: rows whole and ragged against the kernel's 4, outputs against its 64 (one panel, 100, 130, 8),
        // inputs a multiple of 32 and not (240 is 7.5 × 32; 71 leaves a pair half padding); a task per step and
        // panel, one task, an uneven split, the own split on 1, 3 and 8 threads.
        const Row bf16Table[] = {
            {"f16, conv-like, own split, gelu", true, 150, 240, 128, 0, 0, 8, "gelu"},
            {"f16, own split, 3 threads, added", true, 120, 256, 192, 0, 0, 3, "added"},
            {"f16, 1 thread", true, 40, 128, 64, 0, 0, 1, "bias"},
            {"f16, ragged, a task per step and panel", true, 37, 71, 100, 1, 1, 4, "added"},
            {"f16, ragged, one task, gelu", true, 37, 71, 100, 1000, 1000, 4, "gelu"},
            {"f32, uneven split", false, 50, 96, 130, 10, 1, 3, "bias"},
            {"f32, three rows", false, 3, 64, 8, 0, 0, 4, "bias"},
        };
        for (const Row &row : bf16Table)
            QTest::addRow("bf16 %s", row.name) << InstructionSet::Avx512 << true << row.half << row.rows << row.inputs << row.outputs
                                               << row.splitRows << row.splitPanels << row.threads << QString::fromLatin1(row.epilogue);
    }

    // f32: against the exact product of the stored weights. bf16: both operands rounded to bf16 and the products
    // summed in f32, against the exact product of the same rounded values (the f32 sums' rounding only).
    void floatProductMatchesTheExactProduct()
    {
        QFETCH(InstructionSet, level);
        QFETCH(bool, bf16);
        QFETCH(bool, half);
        QFETCH(int, rows);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(int, splitRows);
        QFETCH(int, splitPanels);
        QFETCH(int, threads);
        QFETCH(QString, epilogue);
        if (!vectorInstructionsAvailable(level))
            QSKIP(qPrintable(u"this CPU has no %1 instructions"_qs.arg(QString::fromLatin1(instructionSetName(level)))));
        if (bf16 && !bf16dot::available())
            QSKIP("this CPU has no AVX-512 BF16 instructions");
        const Linear layer = floatLayer(inputs, outputs, half);
        std::vector<float> weights(static_cast<std::size_t>(inputs) * outputs);
        rowsToFloat(layer, 0, outputs, weights.data());
        const auto x = normalValues(static_cast<std::size_t>(rows) * inputs, 3);
        auto expected = bf16 ? exactProduct(roundedToBf16(x), rows, roundedToBf16(weights), layer) : exactProduct(x, rows, weights, layer);
        std::vector<float> y = normalValues(expected.size(), 5);
        const panels::Epilogue how{epilogue == u"gelu"_qs, epilogue == u"added"_qs};
        applyEpilogue(expected, y, how);
        ThreadPool pool(threads);
        if (bf16) {
            WeightPanels panels;
            std::vector<Bf16> rounded;
            bf16dot::product(pool, x.data(), rows, layer, how, y.data(), panels, rounded, {splitRows, splitPanels});
        } else {
            floats::PackedFloat scratch;
            floats::product(pool, level, x.data(), rows, layer, how, y.data(), scratch, {splitRows, splitPanels});
        }
        const double error = relativeError(y, expected);
        QVERIFY2(error <= 1e-5, qPrintable(u"relative error %1"_qs.arg(error)));
    }

    // The epilogues' GELU on rows as short as the narrowest panel and as long as a whole row, with a tail past the
    // last whole vector, from the far negative side (where 1 + erf cancels) to the far positive one.
    void geluMatchesTheExactForm_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("one value") << 1 << -0.7 << -0.7;
        QTest::newRow("one vector") << 8 << -3.0 << 3.0;
        QTest::newRow("vectors and a tail, core") << 37 << -4.0 << 4.0;
        QTest::newRow("vectors and a tail, tails") << 101 << -12.0 << 12.0;
        QTest::newRow("far out") << 16 << -1e4 << 1e4;
    }

    void geluMatchesTheExactForm()
    {
        QFETCH(int, count);
        QFETCH(double, from);
        QFETCH(double, to);
        std::vector<float> x(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            x[static_cast<std::size_t>(i)] = static_cast<float>(count == 1 ? from : from + (to - from) * i / (count - 1));
        std::vector<float> y(x.size(), std::numeric_limits<float>::quiet_NaN());
        ops::geluRow(x.data(), y.data(), count);
        for (int i = 0; i < count; ++i) {
            const double v = x[static_cast<std::size_t>(i)];
            const double exact = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
            const double error = std::abs(y[static_cast<std::size_t>(i)] - exact);
            QVERIFY2(error <= 1e-6 * std::max(1.0, std::abs(v)), qPrintable(u"gelu(%1) = %2, exact %3"_qs.arg(v).arg(y[static_cast<std::size_t>(i)]).arg(exact)));
        }
        // The int8 kernels finish whole panels sixteen at a time: the same values, to the bit, as eight at a time.
        if (!vectorInstructionsAvailable(InstructionSet::Avx512))
            return;
        std::vector<float> sixteen = x;
        sixteen.resize((x.size() + 15) / 16 * 16, 0.0f);
        geluSixteenAtATime(sixteen);
        for (int i = 0; i < count; ++i)
            QCOMPARE(sixteen[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)]);
    }

    void onePassAttentionMatchesTheAttention_data()
    {
        QTest::addColumn<InstructionSet>("level");
        QTest::addColumn<bool>("bf16");
        QTest::addColumn<int>("queries");
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("heads");
        QTest::addColumn<int>("causalOffset");
        struct Row {
            const char *name;
            int queries, keys, width, heads, causalOffset;
        };
        // Queries not a multiple of the kernel's rows (4 at avx512, 2 below) or of a task's 32; keys not a multiple
        // of its key block (64, 32), and more than one block; head widths 64 and 32; causal masks that end inside a
        // block, at its edge, and before a row's first block.
        const Row table[] = {
            {"encoder-like, width 64", 150, 150, 128, 2, -1},
            {"ragged, width 32", 37, 45, 64, 2, -1},
            {"one query, one key", 1, 1, 64, 1, -1},
            {"causal", 45, 100, 128, 2, 55},
            {"causal from the first key", 70, 70, 64, 2, 0},
        };
        for (const auto level : {InstructionSet::Avx2, InstructionSet::Avx512}) {
            for (const Row &row : table)
                QTest::addRow("%s %s", std::string(instructionSetName(level)).c_str(), row.name)
                    << level << false << row.queries << row.keys << row.width << row.heads << row.causalOffset;
        }
        // bf16: odd keys (a pair of keys half padding), more than one key block, the causal masks.
        for (const Row &row : table)
            QTest::addRow("bf16 %s", row.name) << InstructionSet::Avx512 << true << row.queries << row.keys << row.width << row.heads
                                               << row.causalOffset;
    }

    void onePassAttentionMatchesTheAttention()
    {
        QFETCH(InstructionSet, level);
        QFETCH(bool, bf16);
        QFETCH(int, queries);
        QFETCH(int, keys);
        QFETCH(int, width);
        QFETCH(int, heads);
        QFETCH(int, causalOffset);
        if (!vectorInstructionsAvailable(level))
            QSKIP(qPrintable(u"this CPU has no %1 instructions"_qs.arg(QString::fromLatin1(instructionSetName(level)))));
        if (bf16 && !bf16dot::available())
            QSKIP("this CPU has no AVX-512 BF16 instructions");
        QVERIFY(onepass::handles(level, width / heads));
        // Scores of several units, so the softmax is neither flat nor one-hot.
        auto q = normalValues(static_cast<std::size_t>(queries) * width, 21, 1.5f);
        auto k = normalValues(static_cast<std::size_t>(keys) * width, 22, 1.5f);
        auto v = normalValues(static_cast<std::size_t>(keys) * width, 23);
        ThreadPool pool(4);
        std::vector<float> expected(q.size()), out(q.size(), 99.0f);
        if (bf16) {
            // Against the attention of the same rounded q, k and v, so that what is left is the rounding of the
            // softmax's weights to bf16 (2^-9 relative each, averaging out over the keys).
            q = roundedToBf16(q);
            k = roundedToBf16(k);
            v = roundedToBf16(v);
        }
        ops::attention(pool, q.data(), k.data(), v.data(), expected.data(), queries, keys, width, heads, causalOffset);
        if (bf16) {
            AlignedVector<std::uint32_t> pairs;
            onepass::attentionBf16(pool, q.data(), k.data(), v.data(), out.data(), queries, keys, width, heads, causalOffset, pairs);
        } else {
            AlignedVector<float> transposed;
            onepass::attention(pool, level, q.data(), k.data(), v.data(), out.data(), queries, keys, width, heads, causalOffset,
                               transposed);
        }
        const double error = relativeError(out, std::vector<double>(expected.begin(), expected.end()));
        qInfo("relative error %.2e", error);
        QVERIFY2(error < (bf16 ? 3e-3 : 1e-5), qPrintable(u"relative error %1"_qs.arg(error)));
    }
};

QTEST_GUILESS_MAIN(Int8Products)
#include "Int8Products.moc"
