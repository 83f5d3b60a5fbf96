// Seeded random corruption of model files fed to the loader, built with AddressSanitizer and UBSan: any
// over-read, overflow or crash fails the test; every damaged file must give a result or an error.
#include "engine/model/ModelFile.h"
#include "tests/engine/ModelLayout.h"
#include "tools/make-test-model/ModelGenerator.h"

#include <QElapsedTimer>
#include <QtTest>

#include <map>
#include <random>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;
namespace tools = quorvel::tools;

namespace {

constexpr std::int32_t kInteresting[] = {0, 1, -1, 2, 3, 4, 5, 8, 31, 32, 33, 201, 1500, 1501, 51865, 0x7fff, 0x8000,
                                         0xffff, 0x10000, 0x7fffffff, static_cast<std::int32_t>(0x80000000), 0x40000000};

QByteArray baseModel(int fileType, int width)
{
    tools::ModelShape shape = tools::ModelShape::toy();
    shape.width = width;
    shape.audioHeads = shape.textHeads = 2;
    shape.audioLayers = shape.textLayers = 1;
    shape.audioContext = shape.textContext = 8;
    shape.fileType = fileType;
    const auto data = std::filesystem::path(qEnvironmentVariable("QUORVEL_TEST_DATA").toStdString());
    auto bytes = tools::buildModelBytes(shape, tools::templateFor(data, shape.vocabSize));
    if (!bytes)
        qFatal("%s", bytes.error().message.c_str());
    return QByteArray(reinterpret_cast<const char *>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}

class Mutator {
public:
    Mutator(const QByteArray &base, std::uint64_t seed) : m_base(base), m_layout(layoutOf(base)), m_random(seed)
    {
        m_fields = {0, 48, 52, m_layout.vocabularyAt, m_layout.vocabularyAt + 4};
        for (int i = 0; i < 11; ++i)
            m_fields.append(4 + 4 * i);
        for (const auto &r : m_layout.records) {
            for (qsizetype at = r.start; at < r.nameAt; at += 4)
                m_fields.append(at);
        }
    }

    QByteArray next()
    {
        QByteArray bytes = m_base;
        const int mutations = 1 + static_cast<int>(pick(4));
        for (int m = 0; m < mutations && !bytes.isEmpty(); ++m) {
            switch (pick(6)) {
            case 0: {   // an int field of the structure gets an awkward value
                const qsizetype at = m_fields[static_cast<qsizetype>(pick(static_cast<std::uint64_t>(m_fields.size())))];
                if (at + 4 <= bytes.size())
                    bytes = withInt(bytes, at, kInteresting[pick(std::size(kInteresting))]);
                break;
            }
            case 1: {   // random bytes flipped, mostly near the structure
                const qsizetype at = pick(2) ? nearField(bytes) : static_cast<qsizetype>(pick(static_cast<std::uint64_t>(bytes.size())));
                bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + pick(255)));
                break;
            }
            case 2:   // cut short
                bytes.truncate(static_cast<qsizetype>(pick(static_cast<std::uint64_t>(bytes.size()))));
                break;
            case 3: {   // bytes removed
                const qsizetype at = nearField(bytes);
                bytes.remove(at, static_cast<qsizetype>(1 + pick(16)));
                break;
            }
            case 4: {   // bytes inserted
                const qsizetype at = nearField(bytes);
                bytes.insert(at, QByteArray(static_cast<qsizetype>(1 + pick(16)), static_cast<char>(pick(256))));
                break;
            }
            default: {   // a record repeated
                const auto &r = m_layout.records[static_cast<qsizetype>(pick(static_cast<std::uint64_t>(m_layout.records.size())))];
                if (r.end <= bytes.size())
                    bytes.append(bytes.mid(r.start, r.end - r.start));
                break;
            }
            }
        }
        return bytes;
    }

private:
    std::uint64_t pick(std::uint64_t n) { return n == 0 ? 0 : m_random() % n; }
    qsizetype nearField(const QByteArray &bytes)
    {
        const qsizetype field = m_fields[static_cast<qsizetype>(pick(static_cast<std::uint64_t>(m_fields.size())))];
        return std::clamp<qsizetype>(field + static_cast<qsizetype>(pick(64)) - 16, 0, bytes.size() - 1);
    }

    QByteArray m_base;
    ModelLayout m_layout;
    std::mt19937_64 m_random;
    QList<qsizetype> m_fields;
};

} // namespace

class LoaderFuzz : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void survivesCorruptedFiles()
    {
        const int seconds = qEnvironmentVariableIsSet("QUORVEL_FUZZ_SECONDS") ? qEnvironmentVariableIntValue("QUORVEL_FUZZ_SECONDS") : 45;
        // QUORVEL_FUZZ_SEED picks another series of damaged files; the seed in use is printed to run it again.
        const std::uint64_t seed = qEnvironmentVariableIsSet("QUORVEL_FUZZ_SEED")
            ? qEnvironmentVariable("QUORVEL_FUZZ_SEED").toULongLong() : 20240601;
        qInfo("seed %llu, %d s", static_cast<unsigned long long>(seed), seconds);
        const QList<QByteArray> bases = {baseModel(0, 32), baseModel(1, 32), baseModel(2007, 32)};
        std::vector<Mutator> mutators;
        for (int i = 0; i < bases.size(); ++i)
            mutators.emplace_back(bases[i], seed + static_cast<std::uint64_t>(i));

        std::map<int, int> outcomes;
        int runs = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < seconds * 1000) {
            const QByteArray bytes = mutators[static_cast<std::size_t>(runs) % mutators.size()].next();
            const auto loaded = readModelBytes(std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
            ++outcomes[loaded.ok() ? -1 : static_cast<int>(loaded.error().code)];
            if (!loaded.ok())
                QVERIFY(!loaded.error().message.empty());
            ++runs;
        }
        QString summary;
        for (const auto &[code, count] : outcomes)
            summary += QStringLiteral(" %1:%2").arg(code).arg(count);
        qInfo("%d corrupted files in %d s; outcomes (error code: count, -1 = loaded):%s", runs, seconds, qPrintable(summary));
        QVERIFY(runs > 100);
    }
};

QTEST_GUILESS_MAIN(LoaderFuzz)
#include "LoaderFuzz.moc"
