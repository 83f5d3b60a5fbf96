// The int8 path's pieces: the activation quantizer on its own.
#include "tests/engine/EngineTestSupport.h"

#include "engine/ActivationQuantizer.h"

#include <cmath>
#include <limits>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;

Q_DECLARE_METATYPE(quorvel::engine::int8::ByteForm)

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
};

QTEST_GUILESS_MAIN(Int8Products)
#include "Int8Products.moc"
