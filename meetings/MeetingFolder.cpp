#include "meetings/MeetingFolder.h"

#include "meetings/MeetingLogger.h"
#include "platform/AudioMerger.h"
#include "platform/Logging.h"
#include "platform/audio/WavFormat.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

qint64 fileSize(const OwnFolder &folder, const QString &name)
{
    struct stat status {};
    return ::fstatat(folder.descriptor.get(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
               ? qint64(status.st_size)
               : 0;
}

// The merge needs room for its output; an encoder that ran out of it says so in its own words, or the
// disk shows it.
bool failedForLackOfSpace(const QString &error, const OwnFolder &folder, qint64 inputBytes)
{
    if (error.contains(u"No space left"_s, Qt::CaseInsensitive) || error.contains(u"quota"_s, Qt::CaseInsensitive))
        return true;
    struct statvfs disk {};
    return ::fstatvfs(folder.descriptor.get(), &disk) == 0 && qint64(disk.f_bavail) * qint64(disk.f_frsize) < inputBytes / 4;
}

} // namespace

namespace MeetingFolder {

std::optional<QString> Finishing::run() const
{
    if (!folder || !folder->isOpen())
        return u"The meeting's folder is not open"_s;
    const OwnFolder &dir = *folder;
    // The merger takes paths: these reach the folder through its descriptor.
    const QString micPath = pathThrough(dir, micFileName);
    const QString systemPath = pathThrough(dir, systemFileName);
    const QString outputPath = pathThrough(dir, outputFileName);
    const qint64 inputBytes = fileSize(dir, micFileName) + fileSize(dir, systemFileName);
    consoleLine(u"Merging: mic="_s + QString::number(fileSize(dir, micFileName)) + u" bytes, system="_s
                + QString::number(fileSize(dir, systemFileName)) + u" bytes"_s);
    (void)removeInside(dir, outputFileName);
    std::optional<QString> error =
        merger ? merger->merge(micPath, systemPath, outputPath) : std::optional<QString>(u"mergeError"_s);
    // Told with the folder's own name, not the descriptor's.
    if (error)
        error->replace(pathThrough(dir) + u'/', dir.path + u'/');
    if (!error) {
        consoleLine(u"Merged to: "_s + QDir(dir.path).filePath(outputFileName));
        makePrivate(dir, outputFileName);
        (void)removeInside(dir, micFileName);
        (void)removeInside(dir, systemFileName);
    } else {
        consoleLine(u"Merge failed: "_s + *error);
        // A failed encoder may leave part of a file.
        (void)removeInside(dir, outputFileName);
        // Quitting: both WAVs stay, complete, for the next start to merge.
        if (merger && merger->isStopped())
            return *error;
        if (failedForLackOfSpace(*error, dir, inputBytes))
            return u"Not enough space to finish the meeting recording: "_s + *error;
        // The fallback is the microphone's WAV and nothing else.
        if (const std::optional<QString> renameError = renameInside(dir, micFileName, outputFileName))
            consoleLine(u"Could not keep mic.wav as the recording: "_s + *renameError);
    }
    if (const std::optional<QString> metadataError = writeMetadata(dir, meetingID, startedAt, duration))
        consoleLine(u"Could not write metadata.json: "_s + *metadataError);
    consoleLine(u"Done. Duration: "_s + formatSeconds(duration, 1) + u"s, file: "_s
                + QString::number(fileSize(dir, outputFileName)) + u" bytes"_s);
    return std::nullopt;
}

std::optional<QString> writeMetadata(const OwnFolder &folder, const QString &meetingID, const QDateTime &startedAt,
                                     double duration)
{
    const QJsonObject metadata{{u"meeting_id"_s, meetingID},
                               {u"status"_s, u"pending_transcript"_s},
                               {u"started_at"_s, MeetingLogger::internetDateTime(startedAt)},
                               {u"duration_s"_s, duration},
                               {u"audio_format"_s, u"m4a"_s}};
    return writeOwnFileAtomically(folder, metadataFileName, QJsonDocument(metadata).toJson(QJsonDocument::Indented));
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

bool makePrivate(const OwnFolder &folder, const QString &name)
{
    const FileDescriptor file(::openat(folder.descriptor.get(), QFile::encodeName(name).constData(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return file.isOpen() && ::fchmod(file.get(), 0600) == 0;
}

} // namespace MeetingFolder
