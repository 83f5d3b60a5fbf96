#pragma once

#include "platform/whisper/ModelDownloader.h"

#include <QString>
#include <QUrl>

#include <optional>

// Where the speech model comes from. The built-in repository and file can be overridden through the
// configuration lookup, for a mirror and for tests:
//   "QUORVEL_MODEL_BASE_URL"  files are fetched from "<base>/<file name>" (http or https)
//   "QUORVEL_MODEL_SIZE"      the file's size in bytes
//   "QUORVEL_MODEL_SHA256"    the file's SHA-256, 64 hexadecimal digits
// An absent key, or a value that is not of that form (logged), keeps the built-in value.
namespace ModelSourceSettings {

[[nodiscard]] QUrl repositoryUrl();
[[nodiscard]] std::optional<ModelSource> sourceForVariant(const QString &variant);

} // namespace ModelSourceSettings
