// A decoded token's products on the weights as the file holds them, at every dispatch level this CPU has,
// against a double-precision product of the same weights; and how the instruction set and path are chosen.
#include "tests/engine/EngineTestSupport.h"

#include "engine/kernels/products/Bf16Products.h"
#include "engine/kernels/attention/HalfCacheAttention.h"
#include "engine/kernels/products/FewRowProducts.h"
#include "engine/runtime/InstructionSet.h"
#include "engine/model/ModelFile.h"
#include "engine/network/TensorOps.h"
#include "engine/kernels/packing/WeightPanels.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;
namespace tools = quorvel::tools;

Q_DECLARE_METATYPE(quorvel::engine::InstructionSet)
Q_DECLARE_METATYPE(quorvel::engine::ComputePath)
Q_DECLARE_METATYPE(quorvel::engine::CpuFacts)
Q_DECLARE_METATYPE(std::optional<quorvel::engine::InstructionSet>)
Q_DECLARE_METATYPE(std::optional<quorvel::engine::ComputePath>)

// Sets an environment variable (unset when empty) for its life, then gives back what the test's run had:
// a run with QUORVEL_ENGINE_ISA set keeps its cap for the functions after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_earlier(qgetenv(name))
    {
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
    }
    ~ScopedEnvironment() { m_had ? qputenv(m_name, m_earlier) : qunsetenv(m_name); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_earlier;
};

class DecoderProducts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linearMatchesTheExactProduct_data()
    {
        QTest::addColumn<InstructionSet>("level");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("tolerance");   // of the largest |difference| relative to the largest value
        for (const auto level : {InstructionSet::Portable, InstructionSet::Avx2, InstructionSet::AvxVnni, InstructionSet::Avx512}) {
            // int8 activations: each rounded by up to half a step of 1/127 of its block's largest value.
            QTest::addRow("%s q8_0", std::string(instructionSetName(level)).c_str()) << level << u"q8_0"_qs << 1.5e-2;
            QTest::addRow("%s f16", std::string(instructionSetName(level)).c_str()) << level << u"f16"_qs << 1e-5;
            QTest::addRow("%s f32", std::string(instructionSetName(level)).c_str()) << level << u"f32"_qs << 1e-5;
            QTest::addRow("%s q4_1", std::string(instructionSetName(level)).c_str()) << level << u"q4_1"_qs << 1e-5;
        }
    }

    // Width 96 is three q8_0 blocks a row (the AVX-512 kernel takes two at a time) and not a multiple of 16
    // values; the MLP's down projection has 384 inputs. Every row count up to eight, with and without the bias
    // and accumulation.
    void linearMatchesTheExactProduct()
    {
        QFETCH(InstructionSet, level);
        QFETCH(QString, type);
        QFETCH(double, tolerance);
        if (!vectorInstructionsAvailable(level))
            QSKIP(qPrintable(u"this CPU has no %1 instructions"_qs.arg(QString::fromLatin1(instructionSetName(level)))));
        tools::ModelShape shape = tools::ModelShape::toy();
        shape.width = 96;
        shape.audioLayers = shape.textLayers = 1;
        shape.audioContext = shape.textContext = 16;
        shape.fileType = tools::fileTypeForName(type.toStdString());
        const auto model = readModelBytes(modelBytes(shape));
        QVERIFY(model.ok());
        ThreadPool pool(4);
        const auto &block = model.value()->weights().decoderBlocks[0];
        for (const Linear *layer : {&block.mlpUp, &block.mlpDown, &block.key}) {
            std::vector<float> weights(static_cast<std::size_t>(layer->outputs) * layer->inputs);
            rowsToFloat(*layer, 0, layer->outputs, weights.data());
            for (int rows = 1; rows <= decoding::kMaxRows; ++rows) {
                for (const bool accumulate : {false, true}) {
                    const auto x = normalValues(static_cast<std::size_t>(rows) * layer->inputs, static_cast<unsigned>(rows));
                    const auto before = normalValues(static_cast<std::size_t>(rows) * layer->outputs, 99);
                    std::vector<float> y = before;
                    decoding::linear(pool, level, x.data(), rows, *layer, y.data(), accumulate);
                    std::vector<double> expected(y.size());
                    for (int r = 0; r < rows; ++r) {
                        for (int o = 0; o < layer->outputs; ++o) {
                            double sum = layer->bias.empty() ? 0.0 : layer->bias[static_cast<std::size_t>(o)];
                            for (int i = 0; i < layer->inputs; ++i)
                                sum += double(x[static_cast<std::size_t>(r) * layer->inputs + i])
                                       * weights[static_cast<std::size_t>(o) * layer->inputs + i];
                            const auto at = static_cast<std::size_t>(r) * layer->outputs + o;
                            expected[at] = sum + (accumulate ? before[at] : 0.0);
                        }
                    }
                    const double error = relativeError(y, expected);
                    QVERIFY2(error < tolerance, qPrintable(u"%1 rows, %2 inputs%3: %4"_qs.arg(rows).arg(layer->inputs)
                                                               .arg(accumulate ? u", accumulated"_qs : QString()).arg(error)));
                }
            }
        }
    }

    // The 256-bit levels' q8_0 rows are one kernel that differs in the instruction summing the byte products,
    // and those sums are exact: the two levels agree to the bit, for every row count, over an odd number of
    // blocks, with and without accumulation.
    void q8RowsAgreeToTheBitAtThe256BitLevels()
    {
        if (!vectorInstructionsAvailable(InstructionSet::AvxVnni))
            QSKIP("this CPU has no avxvnni instructions");
        tools::ModelShape shape = tools::ModelShape::toy();
        shape.width = 160;
        shape.audioLayers = shape.textLayers = 1;
        shape.audioContext = shape.textContext = 16;
        shape.fileType = tools::fileTypeForName("q8_0");
        const auto model = readModelBytes(modelBytes(shape));
        QVERIFY(model.ok());
        ThreadPool pool(4);
        const auto &block = model.value()->weights().decoderBlocks[0];
        for (const Linear *layer : {&block.mlpUp, &block.mlpDown}) {
            for (int rows = 1; rows <= decoding::kMaxRows; ++rows) {
                const bool accumulate = rows % 2 == 0;
                const auto x = normalValues(static_cast<std::size_t>(rows) * layer->inputs, static_cast<unsigned>(rows));
                std::vector<float> avx2 = normalValues(static_cast<std::size_t>(rows) * layer->outputs, 99);
                std::vector<float> avxVnni = avx2;
                decoding::linear(pool, InstructionSet::Avx2, x.data(), rows, *layer, avx2.data(), accumulate);
                decoding::linear(pool, InstructionSet::AvxVnni, x.data(), rows, *layer, avxVnni.data(), accumulate);
                QVERIFY2(std::memcmp(avx2.data(), avxVnni.data(), avx2.size() * sizeof(float)) == 0,
                         qPrintable(u"%1 rows, %2 inputs"_qs.arg(rows).arg(layer->inputs)));
            }
        }
    }

    // The cross-attention over keys and values held in f16, against the f32 attention of the same (rounded)
    // values.
    void attentionOverHalvesMatchesTheF32Attention()
    {
        const int keys = 300, width = 128, heads = 2, queries = 3;
        ThreadPool pool(4);
        const auto q = normalValues(static_cast<std::size_t>(queries) * width, 1);
        const auto k = normalValues(static_cast<std::size_t>(keys) * width, 2);
        const auto v = normalValues(static_cast<std::size_t>(keys) * width, 3);
        std::vector<std::uint16_t> kHalves(k.size()), vHalves(v.size());
        decoding::toHalves(pool, k.data(), kHalves.data(), k.size());
        decoding::toHalves(pool, v.data(), vHalves.data(), v.size());
        std::vector<float> kRounded(k.size()), vRounded(v.size());
        for (std::size_t i = 0; i < k.size(); ++i) {
            QCOMPARE(kHalves[i], floatToHalf(k[i]));
            kRounded[i] = halfToFloat(kHalves[i]);
            vRounded[i] = halfToFloat(vHalves[i]);
        }
        std::vector<float> expected(q.size());
        ops::attention(pool, q.data(), kRounded.data(), vRounded.data(), expected.data(), queries, keys, width, heads, -1);
        for (const auto level : {InstructionSet::Portable, InstructionSet::Avx2}) {
            if (!vectorInstructionsAvailable(level))
                continue;
            std::vector<float> out(q.size());
            decoding::attentionOverHalves(pool, level, q.data(), kHalves.data(), vHalves.data(), out.data(), queries, keys, width, heads);
            const std::vector<double> reference(expected.begin(), expected.end());
            QVERIFY2(relativeError(out, reference) < 1e-5, qPrintable(QString::number(relativeError(out, reference))));
        }
    }

    // The choice of level and path for CPUs of every kind, whichever this machine is. Each CPU's row spells out
    // the level each cap leaves (none, avx2, avxvnni, avx512, amx) and the path taken when none is asked for;
    // a path asked for is taken where its level is there, and refused otherwise, naming the cap or the CPU.
    void choosesTheLevelAndThePath_data()
    {
        QTest::addColumn<CpuFacts>("cpu");
        QTest::addColumn<std::optional<InstructionSet>>("cap");
        QTest::addColumn<std::optional<ComputePath>>("request");
        QTest::addColumn<InstructionSet>("level");           // the level the cap leaves this CPU
        QTest::addColumn<ComputePath>("path");               // Invalid: refused
        QTest::addColumn<QString>("reason");                 // a part of the refusal

        using enum InstructionSet;
        struct Cpu {
            const char *name;
            CpuFacts facts;
            std::array<InstructionSet, 5> levels;            // by cap: none, avx2, avxvnni, avx512, amx
            std::array<ComputePath, 5> unasked;              // the path taken when none is asked for, by cap
        };
        constexpr auto F = ComputePath::Fp32, I = ComputePath::Int8, IB = ComputePath::Int8Bf16, B = ComputePath::Bf16;
        const Cpu cpus[] = {
            {"no AVX2", {}, {Portable, Portable, Portable, Portable, Portable}, {F, F, F, F, F}},
            {"AVX2", {.avx2 = true}, {Avx2, Avx2, Avx2, Avx2, Avx2}, {I, I, I, I, I}},
            {"AVX-VNNI", {.avx2 = true, .avxVnni = true}, {AvxVnni, Avx2, AvxVnni, AvxVnni, AvxVnni}, {I, I, I, I, I}},
            {"AVX-512 without AVX-VNNI", {.avx2 = true, .avx512 = true}, {Avx512, Avx2, Avx2, Avx512, Avx512}, {I, I, I, I, I}},
            {"AVX-512 BF16, probe no", {.avx2 = true, .avx512 = true, .avx512Bf16 = true},
             {Avx512, Avx2, Avx2, Avx512, Avx512}, {I, I, I, I, I}},
            {"AVX-512 BF16, probe yes (Zen 4)", {.avx2 = true, .avx512 = true, .avx512Bf16 = true, .bf16FasterThanFloat = true},
             {Avx512, Avx2, Avx2, Avx512, Avx512}, {IB, I, I, IB, IB}},
            {"AMX, probe no", {.avx2 = true, .avxVnni = true, .avx512 = true, .avx512Bf16 = true, .matrixUnits = true},
             {Amx, Avx2, AvxVnni, Avx512, Amx}, {B, I, I, I, B}},
            {"AMX, probe yes",
             {.avx2 = true, .avxVnni = true, .avx512 = true, .avx512Bf16 = true, .matrixUnits = true, .bf16FasterThanFloat = true},
             {Amx, Avx2, AvxVnni, Avx512, Amx}, {B, I, I, IB, B}},
            {"AMX without the tile state, probe yes",
             {.avx2 = true, .avxVnni = true, .avx512 = true, .avx512Bf16 = true, .bf16FasterThanFloat = true},
             {Avx512, Avx2, AvxVnni, Avx512, Avx512}, {IB, I, I, IB, IB}},
        };
        const std::optional<InstructionSet> caps[] = {std::nullopt, Avx2, AvxVnni, Avx512, Amx};
        const std::optional<ComputePath> requests[] = {std::nullopt, F, B, I, IB};
        for (const Cpu &cpu : cpus) {
            for (std::size_t c = 0; c < std::size(caps); ++c) {
                const InstructionSet level = cpu.levels[c];
                const bool capped = caps[c].has_value();
                for (const auto &request : requests) {
                    ComputePath path = ComputePath::Invalid;
                    QString reason;
                    if (!request) {
                        path = cpu.unasked[c];
                    } else if (*request == F) {
                        path = F;
                    } else if (*request == I) {
                        path = level >= Avx2 ? I : ComputePath::Invalid;
                        reason = u"at least the avx2 instruction set, which this CPU lacks"_qs;
                    } else if (*request == B) {
                        path = level == Amx ? B : ComputePath::Invalid;
                        reason = capped && *caps[c] != Amx ? u"caps it below"_qs : u"AMX-BF16 matrix units, which this one lacks"_qs;
                    } else {
                        path = level >= Avx512 && cpu.facts.avx512Bf16 ? IB : ComputePath::Invalid;
                        reason = capped && *caps[c] < Avx512 && cpu.facts.avx512Bf16
                                     ? u"caps it below"_qs
                                     : u"AVX-512 BF16 instructions, which this one lacks"_qs;
                    }
                    if (path != ComputePath::Invalid)
                        reason.clear();
                    QTest::addRow("%s, cap %s, path %s", cpu.name, capped ? instructionSetName(*caps[c]).data() : "none",
                                  request ? computePathName(*request).data() : "none")
                        << cpu.facts << caps[c] << request << level << path << reason;
                }
            }
        }
    }

    void choosesTheLevelAndThePath()
    {
        QFETCH(CpuFacts, cpu);
        QFETCH(std::optional<InstructionSet>, cap);
        QFETCH(std::optional<ComputePath>, request);
        QFETCH(InstructionSet, level);
        QFETCH(ComputePath, path);
        QFETCH(QString, reason);
        std::string why;
        const auto choice = chooseEngine({cap, request}, cpu, why);
        if (path == ComputePath::Invalid) {
            QVERIFY2(!choice, choice ? computePathName(choice->path).data() : "");
            QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
            if (reason == u"caps it below"_qs)
                QVERIFY2(why.find("QUORVEL_ENGINE_ISA=" + std::string(instructionSetName(*cap))) != std::string::npos, why.c_str());
            return;
        }
        QVERIFY2(choice, why.c_str());
        QCOMPARE(choice->instructionSet, level);
        QCOMPARE(choice->path, path);
    }

    // On this machine the choice is the rule's, fed with what the engine detects here; the facts are printed so
    // that a run's log says which kind of CPU it checked.
    void choosesOnThisMachineByItsFacts()
    {
        const CpuFacts &cpu = thisCpu();
        qInfo("this CPU: avx2 %d, avxvnni %d, avx512 %d, avx512-bf16 %d, matrix units %d, bf16 faster than f32 FMA %d",
              cpu.avx2, cpu.avxVnni, cpu.avx512, cpu.avx512Bf16, cpu.matrixUnits, cpu.bf16FasterThanFloat);
        QCOMPARE(cpu.avx512Bf16, bf16dot::available());
        QCOMPARE(cpu.bf16FasterThanFloat, bf16dot::fasterThanFloat());
        for (const auto level : {InstructionSet::Portable, InstructionSet::Avx2, InstructionSet::AvxVnni, InstructionSet::Avx512})
            QCOMPARE(cpu.has(level), vectorInstructionsAvailable(level));
        for (const auto cap : {std::optional<InstructionSet>(), std::optional(InstructionSet::Avx2), std::optional(InstructionSet::AvxVnni),
                               std::optional(InstructionSet::Avx512), std::optional(InstructionSet::Amx)}) {
            for (const auto request : {std::optional<ComputePath>(), std::optional(ComputePath::Fp32), std::optional(ComputePath::Bf16),
                                       std::optional(ComputePath::Int8), std::optional(ComputePath::Int8Bf16)}) {
                std::string here, byFacts;
                const auto choice = chooseEngine({cap, request}, here);
                const auto expected = chooseEngine({cap, request}, cpu, byFacts);
                QCOMPARE(choice.has_value(), expected.has_value());
                QCOMPARE(here, byFacts);
                if (choice) {
                    QCOMPARE(choice->instructionSet, expected->instructionSet);
                    QCOMPARE(choice->path, expected->path);
                }
            }
        }
        // The default follows the environment's request too (QUORVEL_ENGINE_ISA caps it for tests and benchmarks).
        std::string why;
        const auto request = environmentRequest(why);
        QVERIFY2(request, why.c_str());
        const auto expected = chooseEngine(*request, cpu, why);
        QCOMPARE(defaultComputePath(), expected ? expected->path : ComputePath::Invalid);
    }

    void namesComputePathsAndLevels()
    {
        for (const auto path : {ComputePath::Fp32, ComputePath::Bf16, ComputePath::Int8, ComputePath::Int8Bf16})
            QVERIFY(computePathFromName(computePathName(path)) == path);
        QVERIFY(!computePathFromName("int4"));
        QVERIFY(instructionSetFromName("avx512") == InstructionSet::Avx512);
        QVERIFY(!instructionSetFromName("sse2"));
        QVERIFY(!instructionSetFromName("portable"));
    }

    // The load line names the level, the path and OpenBLAS's kernels, and says when those are older than the CPU.
    void describesTheKernelsAndAnOutdatedOpenBlas_data()
    {
        QTest::addColumn<InstructionSet>("level");
        QTest::addColumn<ComputePath>("path");
        QTest::addColumn<InstructionSet>("cpu");
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("expected");   // a part of the line
        QTest::addColumn<bool>("outdated");
        QTest::newRow("Prescott on AVX-512") << InstructionSet::Avx512 << ComputePath::Int8 << InstructionSet::Avx512 << u"Prescott"_qs
                                             << u"level avx512, int8 path"_qs << true;
        QTest::newRow("Prescott on AVX2, fp32") << InstructionSet::Avx2 << ComputePath::Fp32 << InstructionSet::Avx2 << u"Prescott"_qs
                                                << u"OPENBLAS_CORETYPE=Haswell"_qs << true;
        QTest::newRow("Haswell on AVX-512") << InstructionSet::Avx512 << ComputePath::Fp32 << InstructionSet::Avx512 << u"Haswell"_qs
                                            << u"OPENBLAS_CORETYPE=SkylakeX"_qs << true;
        QTest::newRow("Haswell on AVX-VNNI") << InstructionSet::AvxVnni << ComputePath::Int8 << InstructionSet::AvxVnni << u"Haswell"_qs
                                             << u"with its Haswell kernels"_qs << false;
        QTest::newRow("Prescott on AVX-512 BF16") << InstructionSet::Avx512 << ComputePath::Int8Bf16 << InstructionSet::Avx512
                                                  << u"Prescott"_qs << u"int8-bf16 path; encoder and cross-attention products on our own "
                                                                       "kernels (int8 on q8_0 weights, bf16 on the others), self-attention in "
                                                                       "one pass in bf16"_qs
                                                  << true;
        QTest::newRow("SkylakeX on AMX") << InstructionSet::Amx << ComputePath::Bf16 << InstructionSet::Avx512 << u"SkylakeX"_qs
                                         << u"level amx, bf16 path"_qs << false;
        QTest::newRow("Sandybridge without AVX2") << InstructionSet::Portable << ComputePath::Fp32 << InstructionSet::Portable
                                                  << u"Sandybridge"_qs << u"level portable"_qs << false;
    }

    void describesTheKernelsAndAnOutdatedOpenBlas()
    {
        QFETCH(InstructionSet, level);
        QFETCH(ComputePath, path);
        QFETCH(InstructionSet, cpu);
        QFETCH(QString, core);
        QFETCH(QString, expected);
        QFETCH(bool, outdated);
        const auto line = QString::fromStdString(describeKernels({level, path}, cpu, core.toStdString()));
        QVERIFY2(line.contains(expected), qPrintable(line));
        QVERIFY2(line.contains(u"with its %1 kernels"_qs.arg(core)), qPrintable(line));
        QCOMPARE(line.contains(u"older than this CPU"_qs), outdated);
        QVERIFY(!line.contains(u'\n'));
        QVERIFY(blasKernelLevel("skylakex") == InstructionSet::Avx512);
        QVERIFY(!blasKernelLevel("Itanium"));
    }

    void refusesAConflictingOrUnknownEnvironment_data()
    {
        QTest::addColumn<QByteArray>("isa");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("bf16 below an amx cap") << QByteArray("avx2") << QByteArray("bf16") << u"QUORVEL_ENGINE_ISA=avx2 caps it below"_qs;
        QTest::newRow("unknown level") << QByteArray("sse4") << QByteArray() << u"QUORVEL_ENGINE_ISA=sse4 is not one of"_qs;
        QTest::newRow("unknown path") << QByteArray() << QByteArray("fp64")
                                      << u"QUORVEL_ENGINE_PATH=fp64 is not one of fp32, bf16, int8, int8-bf16"_qs;
        QTest::newRow("int8-bf16 below an avx512 cap") << QByteArray("avx2") << QByteArray("int8-bf16") << u"the int8-bf16 path needs"_qs;
    }

    void refusesAConflictingOrUnknownEnvironment()
    {
        QFETCH(QByteArray, isa);
        QFETCH(QByteArray, path);
        QFETCH(QString, message);
        QTemporaryDir dir;
        tools::ModelShape shape = tools::ModelShape::toy();
        shape.audioLayers = shape.textLayers = 1;
        const auto file = writeBytes(dir, u"toy.bin"_qs, modelBytes(shape));
        const auto loaded = [&](const QByteArray &isaValue, const QByteArray &pathValue) {
            const ScopedEnvironment isaSet("QUORVEL_ENGINE_ISA", isaValue);
            const ScopedEnvironment pathSet("QUORVEL_ENGINE_PATH", pathValue);
            return loadModel(file);
        };
        const auto refused = loaded(isa, path);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code, ErrorCode::UnsupportedType);
        QVERIFY2(QString::fromStdString(refused.error().message).contains(message), refused.error().message.c_str());

        const auto capped = loaded("avx2", {});
        QVERIFY(capped.ok());
        std::string why;
        const auto expected = chooseEngine({InstructionSet::Avx2, std::nullopt}, why);
        QVERIFY2(expected, why.c_str());
        QCOMPARE(capped.value()->computePath(), expected->path);
        QCOMPARE(capped.value()->instructionSet(), expected->instructionSet);

        const auto fp32 = loaded("avx2", "fp32");
        QVERIFY2(fp32.ok(), fp32.ok() ? "" : fp32.error().message.c_str());
        QCOMPARE(fp32.value()->computePath(), ComputePath::Fp32);
    }
};

QTEST_GUILESS_MAIN(DecoderProducts)
#include "DecoderProducts.moc"
