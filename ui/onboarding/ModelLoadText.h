#pragma once

#include "platform/SpeechEngine.h"

#include <QString>

#include <optional>

// What the windows say about the speech model's download and load; shared by the onboarding's model step
// and the tray window.
namespace ModelLoadText {

// Whole percent of the download; none while its size is unknown (nothing reported yet).
[[nodiscard]] std::optional<int> percent(qint64 received, qint64 total);
// "412 MB of 874 MB": decimal units, one decimal below 10 of a unit; empty while the size is unknown.
[[nodiscard]] QString byteProgress(qint64 received, qint64 total);
[[nodiscard]] QString byteSize(qint64 bytes);

// Why the model is not ready and what the user can do: which file could not be fetched, from where, and
// where to put it by hand; or, when the file is there, that it could not be loaded.
[[nodiscard]] QString failureMessage(const QString &error, const std::optional<SpeechModelLocation> &location,
                                     bool fileExists);

} // namespace ModelLoadText
