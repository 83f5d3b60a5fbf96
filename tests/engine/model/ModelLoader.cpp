// Model file loading: every weight type, and damaged files that must fail with a clear error.
#include "tests/engine/EngineTestSupport.h"

#include "engine/model/ModelFile.h"
#include "engine/kernels/packing/TileWeightPacking.h"
#include "engine/kernels/packing/WeightPanels.h"
#include "tests/engine/ModelLayout.h"

#include <cstring>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;
namespace tools = quorvel::tools;

Q_DECLARE_METATYPE(quorvel::engine::ErrorCode)
Q_DECLARE_METATYPE(quorvel::engine::ComputePath)

namespace {

tools::ModelShape smallShape(int fileType)
{
    tools::ModelShape shape = tools::ModelShape::toy();
    shape.width = 32;
    shape.audioLayers = shape.textLayers = 1;
    shape.audioContext = 16;
    shape.textContext = 16;
    shape.fileType = fileType;
    return shape;
}

QByteArray asByteArray(const std::vector<std::byte> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::span<const std::byte> asBytes(const QByteArray &bytes)
{
    return std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::vector<float> asFloat(const Linear &layer)
{
    std::vector<float> values(static_cast<std::size_t>(layer.outputs) * layer.inputs);
    rowsToFloat(layer, 0, layer.outputs, values.data());
    return values;
}

QByteArray withHalf(QByteArray bytes, qsizetype offset, std::uint16_t value)
{
    std::memcpy(bytes.data() + offset, &value, 2);
    return bytes;
}

} // namespace

class ModelLoader : public QObject {
    Q_OBJECT

private:
    QByteArray m_valid;   // small q8_0 model
    ModelLayout m_layout;

private Q_SLOTS:
    void initTestCase()
    {
        m_valid = asByteArray(modelBytes(smallShape(2007)));
        m_layout = layoutOf(m_valid);
        QCOMPARE(m_layout.records.size(), 11 + 15 + 24);
        QCOMPARE(m_layout.records.last().end, m_valid.size());
    }

    void loadsEachWeightType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("tolerance");   // largest |weight − f32 weight|; weights are within ±0.035
        QTest::newRow("f32") << u"f32"_qs << 0.0;
        QTest::newRow("f16") << u"f16"_qs << 2e-5;
        QTest::newRow("q8_0") << u"q8_0"_qs << 2e-4;
        QTest::newRow("q5_0") << u"q5_0"_qs << 2.5e-3;   // symmetric: one end of the range is a step short
        QTest::newRow("q5_1") << u"q5_1"_qs << 1.5e-3;
        QTest::newRow("q4_0") << u"q4_0"_qs << 5e-3;
        QTest::newRow("q4_1") << u"q4_1"_qs << 3e-3;
    }

    void loadsEachWeightType()
    {
        QFETCH(QString, type);
        QFETCH(double, tolerance);
        const auto reference = readModelBytes(modelBytes(smallShape(0)));
        QVERIFY(reference.ok());
        const auto loaded = readModelBytes(modelBytes(smallShape(tools::fileTypeForName(type.toStdString()))));
        QVERIFY2(loaded.ok(), loaded.ok() ? "" : loaded.error().message.c_str());
        const Model &model = *loaded.value();
        QCOMPARE(model.hyperparameters().audioWidth, 32);
        QCOMPARE(std::string(weightTypeInfo(model.matrixType()).name), type.toStdString());
        QCOMPARE(model.vocabulary().special().startOfTranscript, 50258);
        QCOMPARE(model.vocabulary().bytes(220), std::string_view(" "));

        // The same seed gives the same weights in every type, so dequantized values match the f32 file.
        const auto &expected = reference.value()->weights();
        const auto &actual = model.weights();
        auto worst = [](const Linear &left, const Linear &right) {
            const auto a = asFloat(left);
            const auto b = asFloat(right);
            double w = a.size() == b.size() ? 0.0 : INFINITY;
            for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
                w = std::max(w, std::fabs(static_cast<double>(a[i]) - b[i]));
            return w;
        };
        QVERIFY(worst(actual.tokenEmbedding, expected.tokenEmbedding) <= tolerance);
        QVERIFY(worst(actual.decoderBlocks[0].mlpDown, expected.decoderBlocks[0].mlpDown) <= tolerance);
        QVERIFY(worst(actual.encoderBlocks[0].query, expected.encoderBlocks[0].query) <= tolerance);
        QCOMPARE(actual.encoderBlocks[0].query.bias, expected.encoderBlocks[0].query.bias);
        QVERIFY(worst(actual.conv2, expected.conv2) <= 2e-5);   // conv weights stay f16
    }

    void loadsEnglishOnlyVocabularyFromFile()
    {
        tools::ModelShape shape = smallShape(1);
        shape.vocabSize = 51864;
        QTemporaryDir dir;
        const auto path = writeBytes(dir, u"en.bin"_qs, modelBytes(shape));
        const auto loaded = loadModel(path);
        QVERIFY(loaded.ok());
        const auto &special = loaded.value()->vocabulary().special();
        QCOMPARE(special.endOfText, 50256);
        QCOMPARE(special.timestampBegin, 50363);
        QVERIFY(!loaded.value()->vocabulary().languageToken("en"));
        QCOMPARE(loaded.value()->fileBytes(), static_cast<std::uint64_t>(std::filesystem::file_size(path)));
    }

    void rejectsDamagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ErrorCode>("code");
        QTest::addColumn<QString>("message");
        const QByteArray &v = m_valid;
        const ModelLayout &l = m_layout;
        const RecordLayout &first = l.records.first();
        const RecordLayout &second = l.records.at(1);
        const qsizetype hp = 4;   // hyperparameter i is at hp + 4·i

        QTest::newRow("empty") << QByteArray() << ErrorCode::Truncated << u"magic"_qs;
        QTest::newRow("cut in magic") << v.left(3) << ErrorCode::Truncated << u"magic"_qs;
        QTest::newRow("cut in hyperparameters") << v.left(30) << ErrorCode::Truncated << u"hyperparameters"_qs;
        QTest::newRow("cut in mel filters") << v.left(5000) << ErrorCode::Truncated << u"mel filters"_qs;
        QTest::newRow("cut in vocabulary") << v.left(l.vocabularyAt + 20000) << ErrorCode::Truncated << u"vocabulary"_qs;
        QTest::newRow("cut in record header") << v.left(first.start + 6) << ErrorCode::Truncated << u"tensors need"_qs;
        QTest::newRow("cut in tensor data") << v.left(v.size() / 2) << ErrorCode::Truncated << u"tensors need"_qs;
        QTest::newRow("last byte missing") << v.left(v.size() - 1) << ErrorCode::Truncated << u"'encoder.ln_post.bias' runs past"_qs;
        QTest::newRow("last record missing") << v.left(l.records.last().start) << ErrorCode::MissingTensor << u"'encoder.ln_post.bias' is missing"_qs;
        QTest::newRow("trailing bytes") << v + QByteArray(5, '\0') << ErrorCode::Truncated << u"record header"_qs;
        QTest::newRow("tensor-less template") << v.left(first.start) << ErrorCode::Truncated << u"tensors need"_qs;

        QTest::newRow("wrong magic") << withInt(v, 0, 0x46464952) << ErrorCode::BadMagic << u"magic"_qs;
        QTest::newRow("unknown file type") << withInt(v, hp + 40, 5) << ErrorCode::UnsupportedType << u"weight type 5"_qs;
        QTest::newRow("old quantization") << withInt(v, hp + 40, 1007) << ErrorCode::UnsupportedType << u"1007"_qs;
        QTest::newRow("negative file type") << withInt(v, hp + 40, -1) << ErrorCode::UnsupportedType << u"weight type"_qs;
        QTest::newRow("huge n_vocab") << withInt(v, hp, 0x7fffffff) << ErrorCode::BadHyperparameters << u"n_vocab"_qs;
        QTest::newRow("huge n_audio_ctx") << withInt(v, hp + 4, 1 << 30) << ErrorCode::BadHyperparameters << u"n_audio_ctx"_qs;
        QTest::newRow("huge width") << withInt(withInt(v, hp + 8, 1 << 20), hp + 24, 1 << 20) << ErrorCode::BadHyperparameters
                                    << u"n_audio_state"_qs;
        QTest::newRow("zero heads") << withInt(v, hp + 12, 0) << ErrorCode::BadHyperparameters << u"n_audio_head"_qs;
        QTest::newRow("heads not dividing") << withInt(v, hp + 28, 5) << ErrorCode::BadHyperparameters << u"n_text_head"_qs;
        QTest::newRow("absurd layers") << withInt(v, hp + 16, 100000) << ErrorCode::BadHyperparameters << u"n_audio_layer"_qs;
        QTest::newRow("negative text layers") << withInt(v, hp + 32, -4) << ErrorCode::BadHyperparameters << u"n_text_layer"_qs;
        QTest::newRow("widths differ") << withInt(v, hp + 24, 64) << ErrorCode::BadHyperparameters << u"n_text_state"_qs;
        QTest::newRow("81 mels") << withInt(v, hp + 36, 81) << ErrorCode::BadHyperparameters << u"n_mels"_qs;
        QTest::newRow("filters not 201 wide") << withInt(v, 52, 200) << ErrorCode::BadMelFilters << u"201"_qs;
        QTest::newRow("filter bins differ") << withInt(v, 48, 128) << ErrorCode::BadMelFilters << u"mel filters"_qs;
        QTest::newRow("huge vocabulary count") << withInt(v, l.vocabularyAt, 0x7fffffff) << ErrorCode::BadVocabulary << u"vocabulary of"_qs;
        QTest::newRow("negative vocabulary count") << withInt(v, l.vocabularyAt, -1) << ErrorCode::BadVocabulary << u"vocabulary of"_qs;
        QTest::newRow("huge token length") << withInt(v, l.vocabularyAt + 4, -1) << ErrorCode::BadVocabulary << u"token of"_qs;

        QTest::newRow("five dimensions") << withInt(v, first.start, 5) << ErrorCode::BadTensorRecord << u"5 dimensions"_qs;
        QTest::newRow("zero dimensions") << withInt(v, first.start, 0) << ErrorCode::BadTensorRecord << u"0 dimensions"_qs;
        QTest::newRow("huge name length") << withInt(v, first.start + 4, 0x7fffffff) << ErrorCode::BadTensorRecord << u"name of"_qs;
        QTest::newRow("zero dimension size") << withInt(v, first.dimsAt, 0) << ErrorCode::BadTensorRecord << u"dimension 0"_qs;
        QTest::newRow("negative dimension size") << withInt(v, first.dimsAt, -7) << ErrorCode::BadTensorRecord << u"dimension -7"_qs;
        QTest::newRow("absurd dimension size") << withInt(v, second.dimsAt, 0x7fffffff) << ErrorCode::WrongShape << u"shape"_qs;
        QTest::newRow("unknown type code") << withInt(v, second.start + 8, 99) << ErrorCode::UnsupportedType << u"data type 99"_qs;
        QTest::newRow("retired type code") << withInt(v, second.start + 8, 4) << ErrorCode::UnsupportedType << u"data type 4"_qs;
        QTest::newRow("f32 matrix in q8_0 file") << withInt(v, second.start + 8, 0) << ErrorCode::WrongType << u"is f32"_qs;
        QByteArray renamed = v;
        renamed[first.nameAt] = 'X';
        QTest::newRow("unknown tensor") << renamed << ErrorCode::UnknownTensor << u"unknown tensor 'Xecoder"_qs;
        QTest::newRow("duplicate tensor") << v.left(second.end) + v.mid(second.start, second.end - second.start)
                                          << ErrorCode::DuplicateTensor << u"duplicate tensor"_qs;
    }

    void rejectsDamagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ErrorCode, code);
        QFETCH(QString, message);
        const auto loaded = readModelBytes(std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
        QVERIFY(!loaded.ok());
        const QString text = QString::fromStdString(loaded.error().message);
        QVERIFY2(text.contains(message), qPrintable(text));
        QCOMPARE(loaded.error().code, code);
    }

    void refusesWeightsThatAreNotFinite_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ComputePath>("path");
        QTest::addColumn<QString>("tensor");
        const auto dataOf = [&](const char *name) {
            for (const auto &record : m_layout.records) {
                if (record.name == name)
                    return record.nameAt + record.name.size();
            }
            qFatal("no tensor %s", name);
        };
        const QByteArray &v = m_valid;
        for (const ComputePath path : {ComputePath::Fp32, ComputePath::Bf16}) {
            const auto name = std::string(computePathName(path));
            QTest::addRow("%s: NaN scale of a q8_0 block", name.c_str())
                << withHalf(v, dataOf("decoder.blocks.0.mlp.0.weight") + 3 * 34, 0x7e00) << path << u"decoder.blocks.0.mlp.0.weight"_qs;
            QTest::addRow("%s: infinity in an f16 convolution", name.c_str())
                << withHalf(v, dataOf("encoder.conv1.weight") + 2 * 5, 0xfc00) << path << u"encoder.conv1.weight"_qs;
            QTest::addRow("%s: NaN in an f32 bias", name.c_str())
                << withInt(v, dataOf("encoder.blocks.0.attn.query.bias") + 4, 0x7fc00000) << path
                << u"encoder.blocks.0.attn.query.bias"_qs;
        }
    }

    // Such a model used to load and turn every recording into empty text, reported as success.
    void refusesWeightsThatAreNotFinite()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ComputePath, path);
        QFETCH(QString, tensor);
        if (path == ComputePath::Bf16 && !bf16ProductsAvailable())
            QSKIP("this CPU has no AMX-BF16 matrix units, so the engine never takes the bf16 path on it");
        ThreadPool pool(4);
        const auto loaded = readModelBytes(asBytes(bytes), path, &pool);
        QVERIFY(!loaded.ok());
        QCOMPARE(loaded.error().code, ErrorCode::BadWeights);
        const QString text = QString::fromStdString(loaded.error().message);
        QVERIFY2(text.contains(u"'"_qs + tensor + u"'"_qs) && text.contains(u"not finite"_qs), qPrintable(text));
    }

    void keepsTheFilesWeights_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<ComputePath>("path");
        for (const ComputePath path : {ComputePath::Fp32, ComputePath::Bf16}) {
            for (const char *type : {"f32", "f16", "q8_0"})
                QTest::addRow("%s %s", std::string(computePathName(path)).c_str(), type) << QString::fromLatin1(type) << path;
        }
    }

    // On both paths a matrix is held as the file's bytes, nothing else: an expanded copy of the q8_0 file the
    // application downloads took 2.1× (bf16) to 3.9× (f32) its size. What a product converts them to before it
    // runs (f32 rows, or bf16 blocked for the matrix units with zero padding) holds the file's values.
    void keepsTheFilesWeights()
    {
        QFETCH(QString, type);
        QFETCH(ComputePath, path);
        const auto bytes = modelBytes(smallShape(tools::fileTypeForName(type.toStdString())));
        ThreadPool pool(4);
        const auto loaded = readModelBytes(bytes, path, &pool);
        QVERIFY2(loaded.ok(), loaded.ok() ? "" : loaded.error().message.c_str());
        QCOMPARE(loaded.value()->computePath(), path);
        const ModelLayout layout = layoutOf(asByteArray(bytes));
        const auto &actual = loaded.value()->weights();
        const std::pair<const char *, const Linear *> matrices[] = {
            {"decoder.token_embedding.weight", &actual.tokenEmbedding},
            {"encoder.conv1.weight", &actual.conv1},
            {"encoder.blocks.0.mlp.2.weight", &actual.encoderBlocks[0].mlpDown},
            {"decoder.blocks.0.cross_attn.key.weight", &actual.decoderBlocks[0].crossKey}};
        WeightPanels panels;
        for (const auto &[name, matrix] : matrices) {
            const auto record = std::find_if(layout.records.begin(), layout.records.end(), [&](const auto &r) { return r.name == name; });
            QVERIFY(record != layout.records.end());
            const auto start = static_cast<std::size_t>(record->nameAt + record->name.size());
            const std::size_t size = matrix->weight.rowBytes * static_cast<std::size_t>(matrix->outputs);
            QCOMPARE(static_cast<std::size_t>(record->end) - start, size);
            QVERIFY2(std::memcmp(matrix->weight.bytes.get(), bytes.data() + start, size) == 0, name);

            const auto values = asFloat(*matrix);
            const float *converted = panels.asFloat(pool, *matrix);
            QVERIFY(std::equal(values.begin(), values.end(), converted));
            const PackedWeights &packed = panels.asPackedBf16(pool, *matrix);
            const int inputs = packed.paddedInputs;
            QVERIFY(inputs >= matrix->inputs && inputs % 32 == 0 && packed.paddedOutputs % 64 == 0);
            std::vector<float> row(static_cast<std::size_t>(inputs));
            for (int n = 0; n < packed.paddedOutputs; ++n) {
                bf16::unpackRow(packed, inputs, n, row.data());
                for (int k = 0; k < inputs; ++k) {
                    const bool padding = n >= matrix->outputs || k >= matrix->inputs;
                    const float want = padding ? 0.0f : values[static_cast<std::size_t>(n) * matrix->inputs + k];
                    if (std::fabs(row[static_cast<std::size_t>(k)] - want) > std::fabs(want) / 256.0f)
                        QFAIL(qPrintable(u"%1: output %2, input %3: %4 for %5"_qs.arg(QString::fromLatin1(name)).arg(n).arg(k)
                                             .arg(row[static_cast<std::size_t>(k)]).arg(want)));
                }
            }
        }
    }

    void reportsFilesThatCannotBeRead()
    {
        QTemporaryDir dir;
        const auto missing = loadModel(std::filesystem::path(dir.filePath(u"absent.bin"_qs).toStdString()));
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().code, ErrorCode::FileUnreadable);
        const auto folder = loadModel(std::filesystem::path(dir.path().toStdString()));
        QVERIFY(!folder.ok());
        QCOMPARE(folder.error().code, ErrorCode::FileUnreadable);
    }
};

QTEST_GUILESS_MAIN(ModelLoader)
#include "ModelLoader.moc"
