#include "meetings/MeetingFolder.h"

#include "meetings/MeetingLogger.h"
#include "platform/AudioMerger.h"
#include "platform/Logging.h"
#include "platform/audio/WavFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSampleRate = 16000;
// Smaller files are not checked for holes: a file system may keep a small file inline, with no blocks.
constexpr qint64 kSparseCheckBytes = 1024 * 1024;

void consoleLine(const QString &text)
{
    printConsoleLine(u"[MeetingRecording] "_s + text);
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The merge needs room for its output; an encoder that ran out of it says so in its own words, or the
// disk shows it.
bool failedForLackOfSpace(const QString &error, const QString &folder, qint64 inputBytes)
{
    if (error.contains(u"No space left"_s, Qt::CaseInsensitive) || error.contains(u"quota"_s, Qt::CaseInsensitive))
        return true;
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.bytesAvailable() < inputBytes / 4;
}

} // namespace

namespace MeetingFolder {

std::optional<QString> Finishing::run() const
{
    const QDir dir(folder);
    const QString micPath = dir.filePath(micFileName);
    const QString systemPath = dir.filePath(systemFileName);
    const QString outputPath = dir.filePath(outputFileName);
    const qint64 inputBytes = fileSize(micPath) + fileSize(systemPath);
    consoleLine(u"Merging: mic="_s + QString::number(fileSize(micPath)) + u" bytes, system="_s
                + QString::number(fileSize(systemPath)) + u" bytes"_s);
    QFile::remove(outputPath);
    const std::optional<QString> error =
        merger ? merger->merge(micPath, systemPath, outputPath) : std::optional<QString>(u"mergeError"_s);
    if (!error) {
        consoleLine(u"Merged to: "_s + outputPath);
        makePrivate(outputPath);
        QFile::remove(micPath);
        QFile::remove(systemPath);
    } else {
        consoleLine(u"Merge failed: "_s + *error);
        // A failed encoder may leave part of a file.
        QFile::remove(outputPath);
        // Quitting: both WAVs stay, complete, for the next start to merge.
        if (merger && merger->isStopped())
            return *error;
        if (failedForLackOfSpace(*error, folder, inputBytes))
            return u"Not enough space to finish the meeting recording: "_s + *error;
        // The fallback is the microphone's WAV and nothing else.
        QFile::rename(micPath, outputPath);
    }
    if (const std::optional<QString> metadataError = writeMetadata(folder, meetingID, startedAt, duration))
        consoleLine(u"Could not write metadata.json: "_s + *metadataError);
    consoleLine(u"Done. Duration: "_s + formatSeconds(duration, 1) + u"s, file: "_s
                + QString::number(fileSize(outputPath)) + u" bytes"_s);
    return std::nullopt;
}

std::optional<QString> writeMetadata(const QString &folder, const QString &meetingID, const QDateTime &startedAt,
                                     double duration)
{
    const QJsonObject metadata{{u"meeting_id"_s, meetingID},
                               {u"status"_s, u"pending_transcript"_s},
                               {u"started_at"_s, MeetingLogger::internetDateTime(startedAt)},
                               {u"duration_s"_s, duration},
                               {u"audio_format"_s, u"m4a"_s}};
    const QString path = QDir(folder).filePath(metadataFileName);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = QJsonDocument(metadata).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    makePrivate(path);
    return std::nullopt;
}

TrackLength measureWav(const OwnFile &file)
{
    if (!file.isOpen())
        return {std::nullopt, file.error};
    QByteArray header(kPcmWavHeaderBytes, Qt::Uninitialized);
    const ssize_t got = ::pread(file.descriptor.get(), header.data(), size_t(header.size()), 0);
    if (got < 0)
        return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
    // The sizes are what a killed recording leaves wrong; everything else is ours as written.
    const QByteArray expected = pcmWavHeader(kSampleRate, 1, 16, 0);
    if (got < kPcmWavHeaderBytes || header.left(4) != expected.left(4) || header.mid(8, 32) != expected.mid(8, 32))
        return {std::nullopt, u"not a 16 kHz mono 16-bit WAV"_s};
    if (file.size > kPcmWavHeaderBytes + qint64(std::numeric_limits<quint32>::max() - kPcmWavHeaderBytes))
        return {std::nullopt, u"longer (%1 bytes) than a WAV can be"_s.arg(file.size)};
    if (file.size > kSparseCheckBytes && file.allocatedBytes < file.size / 8)
        return {std::nullopt, u"sparse (%1 bytes, %2 on the disk)"_s.arg(file.size).arg(file.allocatedBytes)};
    return {(file.size - kPcmWavHeaderBytes) & ~qint64(1), {}};
}

bool repairWavHeader(const OwnFile &file, qint64 dataBytes)
{
    const QByteArray repaired = pcmWavHeader(kSampleRate, 1, 16, quint32(dataBytes));
    QByteArray header(kPcmWavHeaderBytes, Qt::Uninitialized);
    if (::pread(file.descriptor.get(), header.data(), size_t(header.size()), 0) == kPcmWavHeaderBytes && header == repaired)
        return true;
    return ::pwrite(file.descriptor.get(), repaired.constData(), size_t(repaired.size()), 0) == repaired.size();
}

bool makePrivate(const QString &path)
{
    const bool isFolder = QFileInfo(path).isDir();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (isFolder)
        permissions |= QFileDevice::ExeOwner;
    return QFile::setPermissions(path, permissions);
}

} // namespace MeetingFolder
