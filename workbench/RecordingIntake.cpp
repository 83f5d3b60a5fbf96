#include "workbench/RecordingIntake.h"

#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/OwnFolder.h"
#include "platform/audio/WavFormat.h"
#include "state/AppState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

QUORVEL_DECLARE_LOGGING_CATEGORY(lcWorkbenchStorage)

namespace {

constexpr int kSampleRateHz = 16000;
constexpr double kBytesPerSecond = kSampleRateHz * 2.0;
// Far beyond a dictation (300 s is 9.6 MB) and a long clip of the Workbench's own: a bigger file is not a
// recording to read into memory at a quit.
constexpr qint64 kMaxRecordingBytes = qint64(512) * 1024 * 1024;

// Names the ids of recordings whose file gives no id of its own.
const QUuid kRecordingFileNamespace = QUuid::fromString(u"{6B0F3C52-8E4A-4C1D-9A57-2E6F0B8D4A31}"_s);

// A hand-off copy carries the id it was made under; any other recording is known by its name, length and
// time, which stay as they are from its stop until it is taken in.
QUuid idOf(const QString &fileName, const OwnFile &file)
{
    if (fileName.startsWith(AppState::kWorkbenchCopyPrefix) && fileName.endsWith(u".wav"_s)) {
        const QUuid id = QUuid::fromString(fileName.mid(AppState::kWorkbenchCopyPrefix.size()).chopped(4));
        if (!id.isNull())
            return id;
    }
    return QUuid::createUuidV5(kRecordingFileNamespace,
                               u"%1/%2/%3"_s.arg(fileName).arg(file.size).arg(file.modifiedMsecs));
}

// The recording as the store keeps it: the recorder's header with the sizes of the samples present, whole
// samples only. Nothing when the bytes are not a recording of ours.
std::optional<QByteArray> repairedRecording(const QByteArray &bytes, QString &refusal)
{
    // Every byte of the header but its two sizes is what the recorder writes.
    const QByteArray expected = pcmWavHeader(kSampleRateHz, 1, 16, 0);
    if (bytes.size() < kPcmWavHeaderBytes || bytes.left(4) != expected.left(4)
        || bytes.mid(8, 32) != expected.mid(8, 32)) {
        refusal = u"not a 16 kHz mono 16-bit WAV"_s;
        return std::nullopt;
    }
    const qint64 dataBytes = (bytes.size() - kPcmWavHeaderBytes) & ~qint64(1);
    return pcmWavHeader(kSampleRateHz, 1, 16, quint32(dataBytes)) + bytes.mid(kPcmWavHeaderBytes, dataBytes);
}

void setAside(const OwnFolder &folder, const QString &fileName, const QString &why)
{
    const QString aside = RecordingIntake::setAsideName(fileName);
    if (const std::optional<QString> error = renameInside(folder, fileName, aside)) {
        qCCritical(lcWorkbenchStorage, "[STORAGE] Not taken into the Workbench, %s is %s; it stays there (%s)",
                   qUtf8Printable(QDir(folder.path).filePath(fileName)), qUtf8Printable(why), qUtf8Printable(*error));
        return;
    }
    qCCritical(lcWorkbenchStorage, "[STORAGE] Not taken into the Workbench, %s is %s; kept as %s",
               qUtf8Printable(QDir(folder.path).filePath(fileName)), qUtf8Printable(why),
               qUtf8Printable(QDir(folder.path).filePath(aside)));
}

WorkbenchRecordingData recordFor(const KeptRecording &kept, const QUuid &id, const QString &audioPath,
                                 qint64 dataBytes, qint64 modifiedMsecs)
{
    WorkbenchRecordingData data;
    data.id = id;
    data.audioPath = audioPath;
    // When it was recorded (its file was last written at the stop), to the whole second the index keeps.
    data.createdAt = QDateTime::fromSecsSinceEpoch(modifiedMsecs / 1000, Qt::UTC);
    data.durationSeconds = kept.durationSeconds.value_or(double(dataBytes) / kBytesPerSecond);
    data.screenshot = kept.windowPicture;
    if (kept.context) {
        data.appContextName = kept.context->appName;
        data.appContextBundleId = kept.context->bundleId;
        data.appContextCategory = rawValue(kept.context->category);
    }
    data.notes = kept.note;
    return data;
}

} // namespace

RecordingIntake::RecordingIntake(WorkbenchStore store)
    : m_store(std::move(store))
{
}

QList<RecordingIntake::Taken> RecordingIntake::takeIn(const QList<KeptRecording> &kept,
                                                      QList<WorkbenchRecordingData> &recordings) const
{
    QList<Taken> taken;
    for (const KeptRecording &recording : kept) {
        const QFileInfo location(recording.audioPath);
        const QString fileName = location.fileName();
        // Through its folder's descriptor, without following a link or blocking on a FIFO.
        const OwnFolder folder = openOwnFolder(location.absolutePath());
        const OwnFile file = openOwnFile(folder, fileName, OwnFileAccess::read);
        if (!file.isOpen()) {
            if (file.missing)
                qCCritical(lcWorkbenchStorage, "[STORAGE] Not taken into the Workbench, %s is gone",
                           qUtf8Printable(recording.audioPath));
            else
                setAside(folder, fileName, file.error);
            continue;
        }
        const QUuid id = idOf(fileName, file);
        if (std::any_of(recordings.cbegin(), recordings.cend(), [&](const WorkbenchRecordingData &data) { return data.id == id; })) {
            qCInfo(lcWorkbenchStorage, "[STORAGE] %s is in the Workbench already, as %s",
                   qUtf8Printable(recording.audioPath), qUtf8Printable(uuidString(id)));
            taken.append({recording.audioPath, id});
            continue;
        }
        const BoundedFileRead read = readOwnFile(file, kMaxRecordingBytes);
        if (!read.bytes) {
            setAside(folder, fileName, read.error);
            continue;
        }
        QString refusal;
        const std::optional<QByteArray> wav = repairedRecording(*read.bytes, refusal);
        if (!wav) {
            setAside(folder, fileName, refusal);
            continue;
        }
        const qint64 dataBytes = wav->size() - kPcmWavHeaderBytes;
        if (dataBytes == 0) {
            // Nothing of the user's is in it.
            if (const std::optional<QString> error = removeInside(folder, fileName))
                qCWarning(lcWorkbenchStorage, "[STORAGE] Could not remove %s, a recording without samples: %s",
                          qUtf8Printable(recording.audioPath), qUtf8Printable(*error));
            else
                qCInfo(lcWorkbenchStorage, "[STORAGE] Removed %s: a recording without samples",
                       qUtf8Printable(recording.audioPath));
            continue;
        }
        const std::optional<QString> stored = m_store.writeAudio(*wav, id);
        if (!stored) {
            qCCritical(lcWorkbenchStorage, "[STORAGE] Not taken into the Workbench yet, %s stays where it is",
                       qUtf8Printable(recording.audioPath));
            continue;
        }
        recordings.prepend(recordFor(recording, id, *stored, dataBytes, file.modifiedMsecs));
        qCInfo(lcWorkbenchStorage, "[STORAGE] Took %s into the Workbench as %s (%ss)",
               qUtf8Printable(recording.audioPath), qUtf8Printable(uuidString(id)),
               qUtf8Printable(formatSeconds(recordings.first().durationSeconds, 1)));
        taken.append({recording.audioPath, id});
    }
    return taken;
}

void RecordingIntake::removeTaken(const QList<Taken> &taken)
{
    for (const Taken &file : taken) {
        if (QFile::remove(file.path))
            qCInfo(lcWorkbenchStorage, "[STORAGE] Removed %s: the Workbench holds it as %s",
                   qUtf8Printable(file.path), qUtf8Printable(uuidString(file.id)));
    }
}
