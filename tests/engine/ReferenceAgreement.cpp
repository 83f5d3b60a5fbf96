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

std::vector<int> readTokens(const QString &path)
{
    QFile file(path);
    std::vector<int> tokens;
    if (file.open(QIODevice::ReadOnly)) {
        for (const auto &part : QString::fromUtf8(file.readAll()).split(u' ', Qt::SkipEmptyParts))
            tokens.push_back(part.toInt());
    }
    return tokens;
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
        for (const char *type : {"f32", "f16", "q8_0", "q5_0"})
            QTest::newRow(type) << QString::fromLatin1(type) << 51865;
        QTest::newRow("f16 English-only") << u"f16"_qs << 51864;
    }

    void agreesWithReference()
    {
        QFETCH(QString, type);
        QFETCH(int, vocabSize);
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

        auto model = loadModel(modelPath);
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
        windowModel.feed(prompt, rows, logits);

        // Raw argmax continuation, one token at a time through the caches.
        std::vector<int> rawGreedy;
        std::vector<float> last(logits.end() - h.vocabSize, logits.end());
        for (int step = 0; step < kGreedySteps; ++step) {
            const int token = static_cast<int>(std::max_element(last.begin(), last.end()) - last.begin());
            rawGreedy.push_back(token);
            const int next[] = {token};
            const int row[] = {0};
            windowModel.feed(next, row, last);
        }

        // Greedy decoding with the timestamp rules, as a window is decoded.
        DecodeOptions options;
        options.maxFallbacks = 0;
        options.sampleLength = kGreedySteps;
        Transcriber transcriber(windowModel, options);
        Timings timings;
        const auto attempt = transcriber.decodeWithFallback({}, timings);
        QVERIFY(attempt.has_value());

        QVERIFY(python.waitForFinished(240000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());

        const double melError = maxDifference(window, readDoubles(dir.filePath(u"mel.f64"_qs)));
        const double encoderError = maxDifference(windowModel.features, readDoubles(dir.filePath(u"encoder.f64"_qs)));
        const double logitError = maxDifference(logits, readDoubles(dir.filePath(u"logits.f64"_qs)));
        double logitScale = 0.0;
        for (const float v : logits)
            logitScale = std::max(logitScale, static_cast<double>(std::fabs(v)));
        qInfo("%s: max |difference| mel %.2e, encoder %.2e, logits %.2e (largest |logit| %.2f)", qPrintable(type), melError,
              encoderError, logitError, logitScale);
        // float32 against float64 over the same weights: observed differences are around 1e-5 (mel) and
        // 3e-6 (encoder, logits); a mistake in any stage is orders of magnitude larger.
        QVERIFY2(melError < 1e-4, "mel features differ");
        QVERIFY2(encoderError < 1e-4, "encoder output differs");
        QVERIFY2(logitError < 1e-4, "logits differ");
        QVERIFY(logitScale > 0.5);
        QCOMPARE(rawGreedy, readTokens(dir.filePath(u"raw_greedy.txt"_qs)));
        QCOMPARE(attempt->tokens, readTokens(dir.filePath(u"rules_greedy.txt"_qs)));
    }
};

QTEST_GUILESS_MAIN(ReferenceAgreement)
#include "ReferenceAgreement.moc"
