#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <optional>

// A recording made ready for upload: FLAC bytes ("audio.flac", "audio/flac") after a successful conversion,
// otherwise the WAV file's own bytes ("audio.wav", "audio/wav"), or no bytes when the WAV cannot be read.
struct UploadAudio {
    std::optional<QByteArray> bytes;
    QString fileName;
    QString contentType;
};

// Encodes the WAV at `wavPath` as FLAC in-process (libsndfile) through a temporary file in the application's
// private temporary folder, which is removed again whatever happens; the WAV itself is never touched. When the
// FLAC encoder is unavailable it logs "FLAC conversion failed: <reason>" under `category` (the caller's own);
// any other failed conversion falls back to the WAV silently.
// Synchronous and CPU-bound: call it on the background pool (onBackgroundPool). Thread-safe.
[[nodiscard]] UploadAudio convertToFLAC(const QString &wavPath, const QLoggingCategory &category);

// The whole file, for an upload; no bytes when it cannot be opened or read to its end. Blocking: call it on
// the background pool for anything large.
[[nodiscard]] std::optional<QByteArray> readWholeFile(const QString &path);
