// The bf16 products on the matrix units: every shape the engine asks for, against a double-precision product of
// the same bf16 values, and never on oneDNN's reference loops.
#include "engine/Bf16Products.h"
#include "engine/PackedWeights.h"
#include "engine/TensorOps.h"
#include "engine/ThreadPool.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace quorvel::engine;

namespace {

std::vector<float> randomValues(std::size_t count, unsigned seed, float spread = 1.0f)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto &value : values)
        value = toFloat(toBf16(normal(generator)));   // exactly representable, so only the products round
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

// Largest difference relative to the largest value.
double relativeError(const std::vector<float> &actual, const std::vector<double> &expected)
{
    double difference = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference = std::max(difference, std::abs(actual[i] - expected[i]));
        largest = std::max(largest, std::abs(expected[i]));
    }
    return difference / largest;
}

} // namespace

class MatrixUnitProducts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!bf16::available())
            QSKIP("this CPU has no AMX-BF16 matrix units, so the engine never takes the bf16 path on it");
    }

    // Rows decide the kernel and the split: up to 8 the engine's own (a decoded token), then oneDNN's tiles split
    // by outputs (a prompt, a short window), then by rows (the encoder's 1500 positions).
    void linearMatchesTheExactProduct_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<bool>("accumulate");
        QTest::newRow("one token") << 1 << 384 << 1280 << false;
        QTest::newRow("eight tokens, added") << 8 << 80 << 200 << true;
        QTest::newRow("nine rows, split by outputs") << 9 << 80 << 200 << false;
        QTest::newRow("a prompt, split by outputs, added") << 100 << 384 << 1280 << true;
        QTest::newRow("a window, split by rows") << 1500 << 384 << 1280 << false;
        QTest::newRow("a window, split by rows, added") << 1500 << 80 << 200 << true;
    }

    void linearMatchesTheExactProduct()
    {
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
        const int slowBefore = bf16::referenceKernelProducts();
        ops::linear(products, asBf16(x).data(), rows, layer.layer, y.data(), accumulate);

        std::vector<double> expected = exactProduct(x, rows, layer);
        for (std::size_t at = 0; at < expected.size() && accumulate; ++at)
            expected[at] += before[at];
        QVERIFY2(relativeError(y, expected) < 1e-5, qPrintable(QString::number(relativeError(y, expected))));
        QCOMPARE(bf16::referenceKernelProducts(), slowBefore);
    }

    // The encoder's MLP: GELU inside the product, written in bf16 (both ways of splitting the product).
    void linearWithGeluMatchesTheExactValues_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("split by outputs") << 20;
        QTest::newRow("split by rows") << 1500;
    }

    void linearWithGeluMatchesTheExactValues()
    {
        QFETCH(int, rows);
        const int inputs = 80, outputs = 200;
        ThreadPool pool(4);
        ops::Products products(pool, InstructionSet::Amx);
        const TestLayer layer = testLayer(inputs, outputs);
        const auto x = randomValues(static_cast<std::size_t>(rows) * inputs, 11);
        std::vector<Bf16> y(static_cast<std::size_t>(rows) * outputs);
        const int slowBefore = bf16::referenceKernelProducts();
        ops::linearGelu(products, asBf16(x).data(), rows, layer.layer, y.data());

        std::vector<double> expected = exactProduct(x, rows, layer);
        std::vector<float> actual(y.size());
        for (std::size_t at = 0; at < expected.size(); ++at) {
            expected[at] = 0.5 * expected[at] * (1.0 + std::erf(expected[at] / std::sqrt(2.0)));
            actual[at] = toFloat(y[at]);
        }
        QVERIFY2(relativeError(actual, expected) < 8e-3, qPrintable(QString::number(relativeError(actual, expected))));
        QCOMPARE(bf16::referenceKernelProducts(), slowBefore);
    }

    // The encoder's attention on heads laid out one after the other, against the f32 attention of the same
    // values: the difference is the rounding of the softmax's weights to bf16.
    void attentionByHeadMatchesTheF32Attention_data()
    {
        QTest::addColumn<int>("positions");
        QTest::addColumn<int>("causalOffset");
        QTest::newRow("a window") << 300 << -1;
        QTest::newRow("not a whole number of tiles, causal") << 37 << 0;
    }

    void attentionByHeadMatchesTheF32Attention()
    {
        QFETCH(int, positions);
        QFETCH(int, causalOffset);
        const int width = 128, heads = 2;
        ThreadPool pool(4);
        const auto count = static_cast<std::size_t>(positions) * width;
        const auto q = randomValues(count, 1), k = randomValues(count, 2), v = randomValues(count, 3);
        std::vector<float> expected(count);
        ops::attention(pool, q.data(), k.data(), v.data(), expected.data(), positions, positions, width, heads, causalOffset);

        std::vector<Bf16> qHeads(count), kHeads(count), vHeads(count), out(count);
        ops::splitHeads(pool, q.data(), qHeads.data(), positions, width, heads);
        ops::splitHeads(pool, k.data(), kHeads.data(), positions, width, heads);
        ops::splitHeads(pool, v.data(), vHeads.data(), positions, width, heads);
        const int slowBefore = bf16::referenceKernelProducts();
        ops::attention(pool, qHeads.data(), kHeads.data(), vHeads.data(), out.data(), positions, positions, width, heads, causalOffset);

        std::vector<float> actual(count);
        std::vector<double> reference(expected.begin(), expected.end());
        for (std::size_t i = 0; i < count; ++i)
            actual[i] = toFloat(out[i]);
        QVERIFY2(relativeError(actual, reference) < 2e-2, qPrintable(QString::number(relativeError(actual, reference))));
        QCOMPARE(bf16::referenceKernelProducts(), slowBefore);
    }
};

QTEST_GUILESS_MAIN(MatrixUnitProducts)
#include "MatrixUnitProducts.moc"
