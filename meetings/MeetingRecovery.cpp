#include "meetings/MeetingRecovery.h"

#include "meetings/MeetingFolder.h"
#include "meetings/RecordingLock.h"
#include "platform/AudioMerger.h"
#include "platform/BoundedFile.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr double kBytesPerSecond = 16000.0 * 2.0;

void consoleLine(const QString &text)
{
    printConsoleLine(u"[MeetingRecording] "_s + text);
}

bool hasValidMetadata(const OwnFolder &folder)
{
    const BoundedFileRead read = readOwnSmallFile(folder, MeetingFolder::metadataFileName);
    if (!read.bytes)
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*read.bytes, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

bool isWav(const OwnFolder &folder, const QString &name)
{
    const OwnFile file = openOwnFile(folder, name, OwnFileAccess::read);
    char magic[4] = {};
    return file.isOpen() && ::pread(file.descriptor.get(), magic, sizeof magic, 0) == 4 && QByteArrayView(magic, 4) == "RIFF";
}

// The first of the meeting's own files that stands there as something recovery must not open or write
// through: a link, a FIFO or another user's file. Why, with its name.
std::optional<QString> untouchableEntry(const OwnFolder &folder)
{
    for (const QString &name : {MeetingFolder::micFileName, MeetingFolder::systemFileName, MeetingFolder::outputFileName,
                                MeetingFolder::metadataFileName, MeetingFolder::lockFileName}) {
        if (const std::optional<QString> why = refusalOfOwnEntry(folder, name))
            return name + u" is "_s + *why;
    }
    return std::nullopt;
}

// One of the meeting's two WAVs, opened for its header to be set.
struct Track {
    QString name;
    OwnFile file;
    qint64 dataBytes = 0;
};

// Opens and measures the track at `name` when it is there. Why it cannot be used, otherwise.
std::optional<QString> openTrack(const OwnFolder &folder, Track &track)
{
    if (!entryExists(folder, track.name))
        return std::nullopt;
    track.file = openOwnFile(folder, track.name, OwnFileAccess::readWrite);
    const MeetingFolder::TrackLength length = MeetingFolder::measureWav(track.file);
    if (!length.dataBytes)
        return track.name + u" is "_s + length.refusal;
    track.dataBytes = *length.dataBytes;
    return std::nullopt;
}

// A missing track becomes an empty WAV, so that the merge has its two; the others get their headers set
// from their lengths. What failed, when something did.
std::optional<QString> prepareTracks(const OwnFolder &folder, std::array<Track *, 2> tracks)
{
    for (Track *track : tracks) {
        if (!track->file.isOpen()) {
            track->file = openOwnFile(folder, track->name, OwnFileAccess::create);
            if (!track->file.isOpen())
                return track->name + u": "_s + track->file.error;
        }
        if (!MeetingFolder::repairWavHeader(track->file, track->dataBytes))
            return track->name + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
    }
    return std::nullopt;
}

struct Candidate {
    QString folder; // as found, for messages
    MeetingFolder::Handle directory;
    // Held until the meeting is finished (before the folder it reaches through goes).
    std::shared_ptr<RecordingLock> lock;
    QString meetingID;
    QDateTime startedAt;
    double duration = 0.0;
    bool merged = false; // only its description is missing
};

} // namespace

namespace MeetingRecovery {

QList<RecoveredMeeting> recoverAll(const QString &meetingsDirectory, AudioMerger *merger)
{
    const QDir root(meetingsDirectory);
    // Made by a version that did not keep them private: the meetings are nobody else's business. Opening
    // them as folders of ours narrows them (not a folder a link of the user's leads to).
    (void)openOwnFolder(QFileInfo(root.path()).path());
    const OwnFolder meetings = openOwnFolder(root.path());
    if (!meetings.isOpen()) {
        if (!meetings.missing)
            consoleLine(u"Left as it is, the folder is "_s + meetings.error + u": "_s + root.path());
        return {};
    }
    QList<Candidate> candidates;
    // Listed, opened, locked and finished through the descriptors of the folders checked here, never by
    // their paths, which may lead elsewhere by the time a long merge ends. Links to folders are listed too:
    // they are refused below, with a line in the log.
    const QDir listed(pathThrough(meetings));
    for (const QString &name : listed.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = root.filePath(name);
        // A meeting's folder is one the application made: a link in its place is not followed.
        auto directory = std::make_shared<OwnFolder>(
            openOwnSubfolder(meetings, name, FolderAccess::open, FolderLinks::refuse));
        const OwnFolder &dir = *directory;
        if (!dir.isOpen()) {
            if (!dir.missing)
                consoleLine(u"Left as it is, the folder is "_s + dir.error + u": "_s + folder);
            continue;
        }
        // Nothing in a folder holding a link, a FIFO or another user's file is opened, changed or deleted.
        if (const std::optional<QString> why = untouchableEntry(dir)) {
            consoleLine(u"Left as it is, "_s + *why + u": "_s + folder);
            continue;
        }
        // Whether the meeting is finished, asked again once the folder is locked: its recording may have
        // finished it in between.
        bool hasMic = false;
        const auto finished = [&dir, &hasMic] {
            hasMic = entryExists(dir, MeetingFolder::micFileName);
            // After a failed merge the microphone's WAV is the recording and "system.wav" stays: finished too.
            return !hasMic && hasValidMetadata(dir);
        };
        if (finished())
            continue;
        auto lock = std::make_shared<RecordingLock>(RecordingLock::tryTake(dir));
        // A meeting left here is left as it was found; a candidate takes the lock along.
        const auto leaveAsFound = qScopeGuard([&lock, &dir] {
            if (lock)
                lock->releaseAsFound(dir);
        });
        if (!lock->isHeld()) {
            // Recording now, in this process or another; or the lock cannot be had, which is said too.
            consoleLine(u"Left as it is, "_s + lock->refusal() + u": "_s + folder);
            continue;
        }
        if (finished())
            continue;
        const bool hasTracks = hasMic || entryExists(dir, MeetingFolder::systemFileName);
        if (!hasTracks && !isWav(dir, MeetingFolder::outputFileName)) {
            // Merged, then killed before its description was written: the recording says how long it is.
            const OwnFile output = openOwnFile(dir, MeetingFolder::outputFileName, OwnFileAccess::read);
            const std::optional<double> seconds =
                output.isOpen() && merger ? merger->durationOf(pathThrough(dir, MeetingFolder::outputFileName))
                                          : std::nullopt;
            if (!seconds) {
                consoleLine(u"Left as it is, no audio to recover: "_s + folder);
                continue;
            }
            ::fchmod(dir.descriptor.get(), 0700);
            const QDateTime mergedAt = QDateTime::fromMSecsSinceEpoch(output.modifiedMsecs, Qt::UTC);
            candidates.append({folder, std::move(directory), std::move(lock), name,
                               mergedAt.addMSecs(-qint64(*seconds * 1000.0)), *seconds, true});
            continue;
        }

        Track mic{MeetingFolder::micFileName, {}, 0};
        Track system{MeetingFolder::systemFileName, {}, 0};
        // A merge that failed before the metadata was written left the microphone's WAV under the
        // recording's name: it is the microphone's track again (checked before it is moved back).
        Track fallback{MeetingFolder::outputFileName, {}, 0};
        const bool fromFallback = !hasMic && isWav(dir, MeetingFolder::outputFileName);
        std::optional<QString> unusable = openTrack(dir, fromFallback ? fallback : mic);
        if (!unusable)
            unusable = openTrack(dir, system);
        if (unusable) {
            // Nothing was written yet: the folder stays exactly as it was found.
            consoleLine(u"Left as it is, "_s + *unusable + u": "_s + folder);
            continue;
        }
        if (fromFallback) {
            if (::renameat(dir.descriptor.get(), QFile::encodeName(fallback.name).constData(), dir.descriptor.get(),
                           QFile::encodeName(mic.name).constData()) != 0) {
                consoleLine(u"Left as it is, its audio could not be read: "_s + folder);
                continue;
            }
            mic.file = std::move(fallback.file);
            mic.dataBytes = fallback.dataBytes;
        }
        // The microphone's file was last written when the recording ended (read before its header is set).
        const QDateTime endedAt = mic.file.isOpen() ? QDateTime::fromMSecsSinceEpoch(mic.file.modifiedMsecs, Qt::UTC)
                                                    : QDateTime::currentDateTimeUtc();
        // The folder may date from before meetings were kept private.
        ::fchmod(dir.descriptor.get(), 0700);
        if (const std::optional<QString> error = prepareTracks(dir, {&mic, &system})) {
            consoleLine(u"Left as it is, its audio could not be read: "_s + folder + u" ("_s + *error + u")"_s);
            continue;
        }
        Candidate candidate{folder, std::move(directory), std::move(lock), name, {},
                            double(std::max(mic.dataBytes, system.dataBytes)) / kBytesPerSecond};
        candidate.startedAt = endedAt.addMSecs(-qint64(double(mic.dataBytes) / kBytesPerSecond * 1000.0));
        candidates.append(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.startedAt < b.startedAt; });

    QList<RecoveredMeeting> recovered;
    for (const Candidate &candidate : std::as_const(candidates)) {
        const MeetingFolder::Finishing finishing{candidate.directory, candidate.meetingID, candidate.startedAt,
                                                 candidate.duration, merger};
        const std::optional<QString> error =
            candidate.merged ? MeetingFolder::writeMetadata(*candidate.directory, candidate.meetingID,
                                                            candidate.startedAt, candidate.duration)
                             : finishing.run();
        if (error) {
            consoleLine(u"Could not recover "_s + candidate.meetingID + u": "_s + *error);
            if (merger && merger->isStopped())
                break; // quitting: the rest wait for the next start
            continue;
        }
        candidate.lock->releaseFinished(*candidate.directory);
        consoleLine(u"Recovered: "_s + candidate.meetingID + u" ("_s + formatSeconds(candidate.duration, 1) + u"s)"_s);
        // Named where it is now, and handed on with its folder, as a stop's result is.
        recovered.append({{QDir(currentPathOf(*candidate.directory)).filePath(MeetingFolder::outputFileName),
                           candidate.duration, candidate.meetingID, {}, candidate.directory},
                          candidate.startedAt});
    }
    return recovered;
}

} // namespace MeetingRecovery
