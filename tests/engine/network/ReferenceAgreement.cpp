// The engine against an independent float64 numpy reference (whisper_reference.py) on a random-weight model.
#include "tests/engine/EngineTestSupport.h"

#include "engine/kernels/products/Bf16Products.h"
#include "engine/audio/LogMel.h"
#include "engine/network/TensorOps.h"
#include "engine/runtime/TileUnit.h"
#include "engine/audio/WavReader.h"

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;
namespace tools = quorvel::tools;

Q_DECLARE_METATYPE(quorvel::engine::ComputePath)
Q_DECLARE_METATYPE(quorvel::engine::InstructionSet)
Q_DECLARE_METATYPE(quorvel::engine::tiles::TileUnit)

namespace {

constexpr int kGreedySteps = 24;

std::vector<double> readDoubles(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<double> values(static_cast<std::size_t>(bytes.size()) / 8);
    std::memcpy(values.data(), bytes.constData(), values.size() * 8);
    return values;
}

template <typename T>
std::vector<T> readNumbers(const QString &path)
{
    QFile file(path);
    std::vector<T> numbers;
    if (file.open(QIODevice::ReadOnly)) {
        for (const auto &part : QString::fromUtf8(file.readAll()).split(u' ', Qt::SkipEmptyParts))
            numbers.push_back(static_cast<T>(part.toDouble()));
    }
    return numbers;
}

double largestMagnitude(const std::vector<double> &values)
{
    double largest = 0.0;
    for (const double v : values)
        largest = std::max(largest, std::fabs(v));
    return largest;
}

// The first step at which the engine may legitimately choose differently: the reference's two best logits are
// within `nearTie` of each other. Steps after it are decoded from a different prefix.
std::size_t firstNearTie(const std::vector<double> &margins, double nearTie)
{
    const auto found = std::find_if(margins.begin(), margins.end(), [&](double m) { return m <= nearTie; });
    return static_cast<std::size_t>(found - margins.begin());
}

double maxDifference(std::span<const float> engine, const std::vector<double> &reference)
{
    if (engine.size() != reference.size())
        return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < engine.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(engine[i]) - reference[i]));
    return worst;
}

} // namespace

class ReferenceAgreement : public QObject {
    Q_OBJECT

    QTemporaryDir m_references;   // the reference's outputs for each model file, shared by the rows that use it

private Q_SLOTS:
    // Every dispatch level on the two types whose kernels differ by level (q8_0: int8 dot products; f16: F16C or
    // AVX-512 conversion); the other types and the English-only vocabulary at the widest level of each path.
    // `exactLevel`: the row is about that level and is skipped where the CPU does not have it. `int8Tiles`: the
    // session switched to the bf16 path with its q8_0 products on int8 tiles carried out by that unit (the
    // stand-in's row loads the model on the int8 path at `avx512`, so it runs on CPUs without AMX).
    void agreesWithReference_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("vocabSize");
        QTest::addColumn<ComputePath>("path");
        QTest::addColumn<InstructionSet>("level");
        QTest::addColumn<bool>("exactLevel");
        QTest::addColumn<tiles::TileUnit>("int8Tiles");
        const auto noTiles = tiles::TileUnit::Invalid;
        for (const auto level : {InstructionSet::Avx2, InstructionSet::AvxVnni, InstructionSet::Avx512}) {
            for (const char *type : {"f16", "q8_0"}) {
                QTest::addRow("fp32 %s %s", std::string(instructionSetName(level)).c_str(), type)
                    << QString::fromLatin1(type) << 51865 << ComputePath::Fp32 << level << true << noTiles;
            }
        }
        for (const char *type : {"f32", "q5_0"})
            QTest::addRow("fp32 %s", type) << QString::fromLatin1(type) << 51865 << ComputePath::Fp32 << InstructionSet::Avx512 << false
                                           << noTiles;
        QTest::addRow("fp32 f16 English-only") << u"f16"_qs << 51864 << ComputePath::Fp32 << InstructionSet::Avx512 << false << noTiles;
        for (const char *type : {"f32", "f16", "q8_0", "q5_0"})
            QTest::addRow("bf16 amx %s", type) << QString::fromLatin1(type) << 51865 << ComputePath::Bf16 << InstructionSet::Amx << true
                                               << noTiles;
        QTest::addRow("bf16 amx f16 English-only") << u"f16"_qs << 51864 << ComputePath::Bf16 << InstructionSet::Amx << true << noTiles;
        // The int8 path: its own int8 kernels at each level on q8_0; an f16 file on it runs our own f32 kernels, which
        // differ between avx2 and avx512.
        for (const auto level : {InstructionSet::Avx2, InstructionSet::AvxVnni, InstructionSet::Avx512}) {
            QTest::addRow("int8 %s q8_0", std::string(instructionSetName(level)).c_str())
                << u"q8_0"_qs << 51865 << ComputePath::Int8 << level << true << noTiles;
        }
        for (const auto level : {InstructionSet::Avx2, InstructionSet::Avx512}) {
            QTest::addRow("int8 %s f16", std::string(instructionSetName(level)).c_str())
                << u"f16"_qs << 51865 << ComputePath::Int8 << level << true << noTiles;
        }
        // The int8-bf16 path: q8_0 matrices as on the int8 path, the convolutions, an f16 file's matrices and the
        // self-attention in bf16.
        for (const char *type : {"q8_0", "f16"})
            QTest::addRow("int8-bf16 avx512 %s", type)
                << QString::fromLatin1(type) << 51865 << ComputePath::Int8Bf16 << InstructionSet::Avx512 << true << noTiles;
        // The bf16 path on int8 tiles, on AMX-INT8 and on the stand-in.
        QTest::addRow("bf16 amx q8_0, int8 tiles") << u"q8_0"_qs << 51865 << ComputePath::Bf16 << InstructionSet::Amx << true
                                                   << tiles::TileUnit::MatrixUnit;
        QTest::addRow("bf16 stand-in q8_0, int8 tiles") << u"q8_0"_qs << 51865 << ComputePath::Int8 << InstructionSet::Avx512 << true
                                                        << tiles::TileUnit::VectorStandIn;
    }

    void agreesWithReference()
    {
        QFETCH(QString, type);
        QFETCH(int, vocabSize);
        QFETCH(ComputePath, path);
        QFETCH(InstructionSet, level);
        QFETCH(bool, exactLevel);
        QFETCH(tiles::TileUnit, int8Tiles);
        if (int8Tiles == tiles::TileUnit::MatrixUnit && !tiles::matrixUnitInt8Usable())
            QSKIP(qPrintable(QString::fromLatin1(tiles::matrixUnitInt8Missing())));
        if (int8Tiles == tiles::TileUnit::VectorStandIn && !(tiles::vectorStandInUsable() && tiles::vectorStandInInt8Usable()))
            QSKIP("this CPU lacks the AVX-512 BF16 and VNNI instructions the tile kernels' stand-in carries them out with");
        if (path == ComputePath::Bf16 && !bf16ProductsAvailable())
            QSKIP("this CPU has no AMX-BF16 matrix units, so the engine never takes the bf16 path on it");
        if (path == ComputePath::Int8Bf16 && !bf16dot::available())
            QSKIP("this CPU has no AVX-512 BF16 instructions, so the engine never takes the int8-bf16 path on it");
        if (exactLevel && !instructionSetAvailable(level))
            QSKIP(qPrintable(u"this CPU has no %1 instructions"_qs.arg(QString::fromLatin1(instructionSetName(level)))));
        QVERIFY(m_references.isValid());
        const QString folder = m_references.filePath(type + u"-"_qs + QString::number(vocabSize));
        const bool computed = QDir(folder).exists();
        QVERIFY(QDir().mkpath(folder));
        struct Folder {
            QString dir;
            [[nodiscard]] QString path() const { return dir; }
            [[nodiscard]] QString filePath(const QString &name) const { return dir + u"/"_qs + name; }
        } dir{folder};

        tools::ModelShape shape = tools::ModelShape::toy();
        shape.fileType = tools::fileTypeForName(type.toStdString());
        shape.weightScale = 0.1f;   // logits of order 1, so that a tolerance means something
        shape.seed = 7;
        shape.vocabSize = vocabSize;
        const auto modelPath = std::filesystem::path(dir.filePath(u"model.bin"_qs).toStdString());
        if (!computed) {
            QFile file(dir.filePath(u"model.bin"_qs));
            const auto bytes = modelBytes(shape);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
        }
        const auto wavPath = testData() / "speech-en-11s.wav";

        QProcess python;
        if (!computed) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"OPENBLAS_NUM_THREADS"_qs, u"1"_qs);   // numpy's OpenBLAS threads would spin against the engine's
            python.setProcessEnvironment(environment);
            python.start(u"/usr/bin/python3"_qs, QStringList
                         {qEnvironmentVariable("QUORVEL_SOURCE_DIR") + u"/tests/engine/whisper_reference.py"_qs,
                          QString::fromStdString(modelPath.string()), QString::fromStdString(wavPath.string()), dir.path(),
                          QString::number(kGreedySteps)});
        }

        auto model = loadModel(modelPath, path, level);
        QVERIFY2(model.ok(), model.ok() ? "" : model.error().message.c_str());
        QCOMPARE(model.value()->instructionSet(), widestAvailable(level));
        Session session(model.value(), 4);
        if (int8Tiles != tiles::TileUnit::Invalid) {
            const auto onTiles = session.runOnTiles(int8Tiles, ops::ManyRowKernel::Int8Tiles);
            QVERIFY2(onTiles.ok(), onTiles.ok() ? "" : onTiles.error().message.c_str());
        }
        const auto &h = model.value()->hyperparameters();
        auto samples = readWavFile(wavPath);
        QVERIFY(samples.ok());

        const auto mel = logMelSpectrogram(session.pool(), samples.value(), kChunkSamples, model.value()->melFilters(), h.melBins);
        const int frames = 2 * h.audioContext;
        const int content = std::min(frames, static_cast<int>(samples->size() / kHopLength));
        std::vector<float> window(static_cast<std::size_t>(h.melBins) * frames, 0.0f);
        for (int m = 0; m < h.melBins; ++m)
            std::copy_n(mel.values.begin() + static_cast<std::ptrdiff_t>(m) * mel.frames, content,
                        window.begin() + static_cast<std::ptrdiff_t>(m) * frames);

        SessionModel windowModel(session);
        QVERIFY(windowModel.beginWindow(window, {}));
        const auto &special = model.value()->vocabulary().special();
        std::vector<int> prompt{special.startOfTranscript};
        if (model.value()->vocabulary().isMultilingual())
            prompt = {special.startOfTranscript, special.firstLanguage, special.transcribe};
        std::vector<int> rows(prompt.size());
        std::iota(rows.begin(), rows.end(), 0);
        std::vector<float> logits(prompt.size() * static_cast<std::size_t>(h.vocabSize));
        windowModel.clearTokens();
        QVERIFY(windowModel.feed(prompt, rows, logits).ok());

        // Raw argmax, one token at a time through the caches, fed the reference's tokens once it has them, so
        // that every step is judged on the same prefix.
        if (!computed) {
            QVERIFY(python.waitForFinished(240000));
            QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        }
        const auto referenceRaw = readNumbers<int>(dir.filePath(u"raw_greedy.txt"_qs));
        const auto rawMargins = readNumbers<double>(dir.filePath(u"raw_margins.txt"_qs));
        QCOMPARE(referenceRaw.size(), std::size_t{kGreedySteps});
        std::vector<int> rawGreedy;
        std::vector<float> last(logits.end() - h.vocabSize, logits.end());
        for (int step = 0; step < kGreedySteps; ++step) {
            rawGreedy.push_back(static_cast<int>(std::max_element(last.begin(), last.end()) - last.begin()));
            const int next[] = {referenceRaw[static_cast<std::size_t>(step)]};
            const int row[] = {0};
            QVERIFY(windowModel.feed(next, row, last).ok());
        }

        // Greedy decoding with the timestamp rules, as a window is decoded.
        DecodeOptions options;
        options.maxFallbacks = 0;
        options.sampleLength = kGreedySteps;
        Transcriber transcriber(windowModel, options);
        Timings timings;
        const auto attempt = transcriber.decodeWithFallback({}, timings);
        QVERIFY(attempt.has_value());

        const double melError = maxDifference(window, readDoubles(dir.filePath(u"mel.f64"_qs)));
        const double encoderError = maxDifference(windowModel.features, readDoubles(dir.filePath(u"encoder.f64"_qs)));
        const auto referenceLogits = readDoubles(dir.filePath(u"logits.f64"_qs));
        const double logitError = maxDifference(logits, referenceLogits);
        const double encoderScale = largestMagnitude(readDoubles(dir.filePath(u"encoder.f64"_qs)));
        const double logitScale = largestMagnitude(referenceLogits);
        qInfo("%s: max |difference| mel %.2e, encoder %.2e (of %.2f), logits %.2e (of %.2f)", QTest::currentDataTag(), melError,
              encoderError, encoderScale, logitError, logitScale);
        QVERIFY(logitScale > 0.5);
        // The log-mel front end is f32 on both paths.
        QVERIFY2(melError < 1e-4, "mel features differ");
        const auto referenceRules = readNumbers<int>(dir.filePath(u"rules_greedy.txt"_qs));
        const bool int8 = type == u"q8_0"_qs;
        // The int8 path multiplies only q8_0 matrices in int8; every other matrix in f32, as the fp32 path does.
        const bool f32Encoder = path == ComputePath::Fp32 || (path == ComputePath::Int8 && !int8);
        if (f32Encoder) {
            // float32 against float64 over the same weights: observed differences are around 1e-5 (mel) and
            // 3e-6 (encoder); a mistake in any stage is orders of magnitude larger.
            QVERIFY2(encoderError < 1e-4, "encoder output differs");
        } else if (int8Tiles != tiles::TileUnit::Invalid) {
            // The int8 path's rounding of the activations (here of their bf16 values) on the q8_0 products, bf16
            // on the convolutions and the attention: observed 1.2e-2 of the largest value (4.8e-2 of 3.87) on AMX
            // and on the stand-in alike, as the int8 path's 4.6e-2.
            QVERIFY2(encoderError / encoderScale < 3e-2, "encoder output differs beyond the rounding of int8 activations");
        } else if (int8 && ownVectorKernels(path)) {
            // Every many-row product's activations rounded to 1/254 of their block's largest value, as the
            // decoder's are: observed 1.2e-2 of the largest value (4.6e-2 of 3.87) at every level, the int32 sums
            // being exact; with the convolutions and the attention in bf16 (int8-bf16), 1.25e-2 (4.8e-2 of 3.87).
            QVERIFY2(encoderError / encoderScale < 3e-2, "encoder output differs beyond the rounding of int8 activations");
        } else {
            // bf16 rounds every product's inputs (relative 2^-9 each): observed 4e-3 to 7e-3 of the largest value
            // on the matrix units, 5.3e-3 (2.05e-2 of 3.87) with vdpbf16ps (int8-bf16, logits 2.4e-3); a wrong layout
            // or a missing term is of the order of the values themselves.
            QVERIFY2(encoderError / encoderScale < 2e-2, "encoder output differs beyond bf16 rounding");
        }
        // The decoder runs the same on every path: f32 products on every type but q8_0, whose products are int8 dot
        // products, each activation rounded to 1/254 of its block's largest value (observed 1.3e-2 of the largest
        // logit at every level: the int32 sums are exact, so the levels agree to the last bit but for the order
        // of the f32 additions). The cross-attention cache in f16 adds under 1e-5.
        if (f32Encoder && !int8) {
            QVERIFY2(logitError < 1e-4, "logits differ");
            QCOMPARE(rawGreedy, referenceRaw);
            QCOMPARE(attempt->tokens, referenceRules);
            return;
        }
        if (int8)
            QVERIFY2(logitError / logitScale < 3e-2, "logits differ beyond the rounding of int8 activations");
        else
            QVERIFY2(logitError / logitScale < 2e-2, "logits differ beyond bf16 rounding");
        // Random weights leave near-ties that rounding may flip: the same token is required wherever the
        // reference's two best logits are more than 0.1 apart, and the rule-following run up to its first near-tie.
        for (std::size_t step = 0; step < rawGreedy.size(); ++step) {
            if (rawMargins[step] > 0.1)
                QVERIFY2(rawGreedy[step] == referenceRaw[step], qPrintable(u"raw greedy step %1"_qs.arg(step)));
        }
        const std::size_t agreed = firstNearTie(readNumbers<double>(dir.filePath(u"rules_margins.txt"_qs)), 0.1);
        const auto prefix = [&](const std::vector<int> &tokens) {
            return std::vector<int>(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(std::min(agreed, tokens.size())));
        };
        QCOMPARE(prefix(attempt->tokens), prefix(referenceRules));
    }
};

QTEST_GUILESS_MAIN(ReferenceAgreement)
#include "ReferenceAgreement.moc"
