#include "meetings/MeetingFolder.h"

#include "meetings/MeetingLogger.h"
#include "platform/AudioMerger.h"
#include "platform/Logging.h"
#include "platform/WavFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStorageInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSampleRate = 16000;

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

std::optional<qint64> repairWavHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return std::nullopt;
    const QByteArray header = file.read(kPcmWavHeaderBytes);
    if (header.size() < kPcmWavHeaderBytes || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE"
        || header.mid(36, 4) != "data")
        return std::nullopt;
    const qint64 dataBytes = std::min<qint64>((file.size() - kPcmWavHeaderBytes) & ~qint64(1),
                                              std::numeric_limits<quint32>::max() - kPcmWavHeaderBytes);
    const QByteArray repaired = pcmWavHeader(kSampleRate, 1, 16, quint32(dataBytes));
    if (repaired != header && (!file.seek(0) || file.write(repaired) != repaired.size()))
        return std::nullopt;
    return dataBytes;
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
