#include "meetings/MeetingRecovery.h"

#include "meetings/MeetingFolder.h"
#include "platform/Logging.h"
#include "platform/WavFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr double kBytesPerSecond = 16000.0 * 2.0;

void consoleLine(const QString &text)
{
    printConsoleLine(u"[MeetingRecording] "_s + text);
}

bool hasValidMetadata(const QString &folder)
{
    QFile file(QDir(folder).filePath(MeetingFolder::metadataFileName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

// The WAV's samples, its header set from its length; an empty WAV in its place when it is missing, so
// that the merge has its two tracks.
std::optional<qint64> prepareTrack(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        const QByteArray header = pcmWavHeader(16000, 1, 16, 0);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(header) != header.size())
            return std::nullopt;
        return 0;
    }
    return MeetingFolder::repairWavHeader(path);
}

bool isWav(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == "RIFF";
}

struct Candidate {
    QString folder;
    QString meetingID;
    QDateTime startedAt;
    double duration = 0.0;
};

} // namespace

namespace MeetingRecovery {

QList<RecoveredMeeting> recoverAll(const QString &meetingsDirectory, AudioMerger *merger)
{
    const QDir root(meetingsDirectory);
    QList<Candidate> candidates;
    QList<std::shared_ptr<QLockFile>> locks;
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = root.filePath(name);
        const QDir dir(folder);
        const QString micPath = dir.filePath(MeetingFolder::micFileName);
        const QString systemPath = dir.filePath(MeetingFolder::systemFileName);
        const QString outputPath = dir.filePath(MeetingFolder::outputFileName);
        // After a failed merge the microphone's WAV is the recording and "system.wav" stays: finished too.
        if (!QFileInfo::exists(micPath) && hasValidMetadata(folder))
            continue;
        const bool hasTracks = QFileInfo::exists(micPath) || QFileInfo::exists(systemPath);
        auto lock = std::make_shared<QLockFile>(dir.filePath(MeetingFolder::lockFileName));
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue; // recording now, in this process or another
        if (!hasTracks) {
            consoleLine(u"Left as it is, no audio to recover: "_s + folder);
            continue;
        }
        // A merge that failed before the metadata was written left the microphone's WAV under the
        // recording's name: it is the microphone's track again.
        if (!QFileInfo::exists(micPath) && isWav(outputPath))
            QFile::rename(outputPath, micPath);
        // The microphone's file was last written when the recording ended (read before its header is set).
        const QDateTime endedAt = QFileInfo::exists(micPath) ? QFileInfo(micPath).lastModified().toUTC()
                                                             : QDateTime::currentDateTimeUtc();
        const std::optional<qint64> micBytes = prepareTrack(micPath);
        const std::optional<qint64> systemBytes = prepareTrack(systemPath);
        if (!micBytes || !systemBytes) {
            consoleLine(u"Left as it is, its audio could not be read: "_s + folder);
            continue;
        }
        Candidate candidate{folder, name, {}, double(std::max(*micBytes, *systemBytes)) / kBytesPerSecond};
        candidate.startedAt = endedAt.addMSecs(-qint64(double(*micBytes) / kBytesPerSecond * 1000.0));
        candidates.append(candidate);
        locks.append(std::move(lock));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.startedAt < b.startedAt; });

    QList<RecoveredMeeting> recovered;
    for (const Candidate &candidate : std::as_const(candidates)) {
        const MeetingFolder::Finishing finishing{candidate.folder, candidate.meetingID, candidate.startedAt,
                                                 candidate.duration, merger};
        if (const std::optional<QString> error = finishing.run()) {
            consoleLine(u"Could not recover "_s + candidate.meetingID + u": "_s + *error);
            continue;
        }
        consoleLine(u"Recovered: "_s + candidate.meetingID + u" ("_s + formatSeconds(candidate.duration, 1) + u"s)"_s);
        recovered.append({{QDir(candidate.folder).filePath(MeetingFolder::outputFileName), candidate.duration,
                           candidate.meetingID},
                          candidate.startedAt});
    }
    return recovered;
}

} // namespace MeetingRecovery
