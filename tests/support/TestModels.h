#pragma once

#include "tools/make-test-model/ModelGenerator.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <optional>

// Random-weight model files made from the tests' own templates (QUORVEL_TEST_DATA), for the tests that load,
// download or serve one. Link Quorvel::ModelGenerator to use them.

// Writes a model of `shape` to `path`; the error's text when it could not.
[[nodiscard]] inline std::optional<QString> writeTestModel(const quorvel::tools::ModelShape &shape, const QString &path)
{
    const auto written = quorvel::tools::writeModelFile(
        shape, quorvel::tools::templateFor(qEnvironmentVariable("QUORVEL_TEST_DATA").toStdString(), shape.vocabSize),
        path.toStdString());
    if (!written.ok())
        return QString::fromStdString(written.error().message);
    return std::nullopt;
}

// A model of `shape` as a file's bytes; empty when it could not be made.
[[nodiscard]] inline QByteArray testModelBytes(const quorvel::tools::ModelShape &shape)
{
    const auto bytes = quorvel::tools::buildModelBytes(
        shape, quorvel::tools::templateFor(qEnvironmentVariable("QUORVEL_TEST_DATA").toStdString(), shape.vocabSize));
    if (!bytes.ok())
        return {};
    return QByteArray(reinterpret_cast<const char *>(bytes.value().data()), static_cast<qsizetype>(bytes.value().size()));
}
