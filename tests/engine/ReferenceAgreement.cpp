// The engine against an independent float64 numpy reference (whisper_reference.py) on a random-weight model.
#include "tests/engine/EngineTestSupport.h"

#include "engine/LogMel.h"
#include "engine/WavReader.h"

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;
namespace tools = quorvel::tools;

Q_DECLARE_METATYPE(quorvel::engine::ComputePath)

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

private Q_SLOTS:
    void agreesWithReference_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("vocabSize");
        QTest::addColumn<ComputePath>("path");
        for (const ComputePath path : {ComputePath::Fp32, ComputePath::Bf16}) {
            const auto name = std::string(computePathName(path));
            for (const char *type : {"f32", "f16", "q8_0", "q5_0"})
                QTest::addRow("%s %s", name.c_str(), type) << QString::fromLatin1(type) << 51865 << path;
            QTest::addRow("%s f16 English-only", name.c_str()) << u"f16"_qs << 51864 << path;
        }
    }

    void agreesWithReference()
    {
        QFETCH(QString, type);
        QFETCH(int, vocabSize);
        QFETCH(ComputePath, path);
        if (path == ComputePath::Bf16 && !bf16ProductsAvailable())
            QSKIP("this CPU has no AMX-BF16 matrix units, so the engine never takes the bf16 path on it");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        tools::ModelShape shape = tools::ModelShape::toy();
        shape.fileType = tools::fileTypeForName(type.toStdString());
        shape.weightScale = 0.1f;   // logits of order 1, so that a tolerance means something
        shape.seed = 7;
        shape.vocabSize = vocabSize;
        const auto modelPath = writeBytes(dir, u"model.bin"_qs, modelBytes(shape));
        const auto wavPath = sharedData() / "speech-en-11s.wav";

        QProcess python;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OPENBLAS_NUM_THREADS"_qs, u"1"_qs);   // numpy's OpenBLAS threads would spin against the engine's
        python.setProcessEnvironment(environment);
        python.start(u"/usr/bin/python3"_qs, QStringList
                     {qEnvironmentVariable("QUORVEL_SOURCE_DIR") + u"/tests/engine/whisper_reference.py"_qs,
                      QString::fromStdString(modelPath.string()), QString::fromStdString(wavPath.string()), dir.path(),
                      QString::number(kGreedySteps)});

        auto model = loadModel(modelPath, path);
        QVERIFY2(model.ok(), model.ok() ? "" : model.error().message.c_str());
        Session session(model.value(), 4);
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
        QVERIFY(python.waitForFinished(240000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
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
        if (path == ComputePath::Fp32) {
            // float32 against float64 over the same weights: observed differences are around 1e-5 (mel) and
            // 3e-6 (encoder, logits); a mistake in any stage is orders of magnitude larger.
            QVERIFY2(encoderError < 1e-4, "encoder output differs");
            QVERIFY2(logitError < 1e-4, "logits differ");
            QCOMPARE(rawGreedy, referenceRaw);
            QCOMPARE(attempt->tokens, referenceRules);
            return;
        }
        // bf16 rounds every product's inputs (relative 2^-9 each): observed 4e-3 to 7e-3 of the largest value; a
        // wrong layout or a missing term is of the order of the values themselves.
        QVERIFY2(encoderError / encoderScale < 2e-2, "encoder output differs beyond bf16 rounding");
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
