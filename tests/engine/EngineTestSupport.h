#pragma once

// Shared by the engine tests: random-weight model files, the test data folder, random values and how far a
// product is from its exact value.

#include "engine/Engine.h"
#include "engine/network/Transcriber.h"
#include "engine/runtime/AlignedVector.h"
#include "tools/make-test-model/ModelGenerator.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <span>
#include <vector>

namespace quorvel::engine::testing {

inline std::filesystem::path testData()
{
    return std::filesystem::path(qEnvironmentVariable("QUORVEL_TEST_DATA").toStdString());
}

// `count` values drawn from a normal distribution around 0, the same for the same seed.
inline std::vector<float> normalValues(std::size_t count, unsigned seed, float spread = 1.0f)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto &value : values)
        value = normal(generator);
    return values;
}

// Largest difference relative to the largest value.
inline double relativeError(std::span<const float> actual, const std::vector<double> &expected)
{
    double difference = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference = std::max(difference, std::abs(actual[i] - expected[i]));
        largest = std::max(largest, std::abs(expected[i]));
    }
    return difference / largest;
}

inline std::vector<std::byte> modelBytes(const tools::ModelShape &shape)
{
    auto bytes = tools::buildModelBytes(shape, tools::templateFor(testData(), shape.vocabSize));
    if (!bytes)
        qFatal("cannot build a test model: %s", bytes.error().message.c_str());
    return std::move(bytes).value();
}

inline std::filesystem::path writeBytes(const QTemporaryDir &dir, const QString &name, std::span<const std::byte> bytes)
{
    const auto path = std::filesystem::path(dir.filePath(name).toStdString());
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return path;
}

// Adapts a session's encoder and decoder to the window decoder, as the session itself does.
class SessionModel final : public WindowModel {
public:
    explicit SessionModel(Session &session) : m_session(session) {}
    const Vocabulary &vocabulary() const override { return m_session.model().vocabulary(); }
    int textContext() const override { return m_session.model().hyperparameters().textContext; }
    int windowFrames() const override { return 2 * m_session.model().hyperparameters().audioContext; }
    bool beginWindow(std::span<const float> mel, std::stop_token stop) override;
    void clearTokens() override;
    Result<void> feed(std::span<const int> tokens, std::span<const int> rows, std::span<float> logits) override;
    AlignedVector<float> features;

private:
    Session &m_session;
};

} // namespace quorvel::engine::testing
