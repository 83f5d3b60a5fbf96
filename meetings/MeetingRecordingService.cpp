#include "meetings/MeetingRecordingService.h"

#include "core/SampleRateConverter.h"
#include "core/WavFileWriter.h"
#include "meetings/MeetingFolder.h"
#include "meetings/RecordingLock.h"
#include "platform/AudioMerger.h"
#include "platform/Async.h"
#include "platform/BoundedFile.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/MicrophoneCapture.h"
#include "platform/Observable.h"
#include "platform/SystemAudioCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kLinePrefix = u"[MeetingRecording] "_s;

void consoleLine(const QString &text)
{
    printConsoleLine(kLinePrefix + text);
}

// Appends that keep failing this long (a full disk, an I/O error) end the recording; a single lost packet
// does not.
constexpr std::chrono::seconds kWriteFailureLimit{1};

} // namespace

// A WAV file and the lock every append and the closing hold. It also keeps how long the appends have
// been failing, on whichever thread writes, and hands a failure that lasted to `onLastingFailure` (once).
struct MeetingRecordingService::LockedWav {
    std::mutex lock;
    std::unique_ptr<WavFileWriter> file;
    std::shared_ptr<Clock> clock;
    std::function<void(const QString &error)> onLastingFailure;
    std::optional<std::chrono::nanoseconds> failingSince;
    bool failureReported = false;
    QString error;

    void append(std::span<const qint16> samples)
    {
        std::optional<QString> lasting;
        {
            const std::lock_guard guard(lock);
            if (!file)
                return;
            if (file->append(samples)) {
                failingSince.reset();
                return;
            }
            error = describe(file->errorString());
            const std::chrono::nanoseconds now = clock->monotonicNow();
            if (!failingSince)
                failingSince = now;
            if (!failureReported && now - *failingSince >= kWriteFailureLimit) {
                failureReported = true;
                lasting = error;
            }
        }
        if (lasting && onLastingFailure)
            onLastingFailure(*lasting);
    }
    // What failed when the file ends with samples that could not be written or without its header.
    std::optional<QString> close()
    {
        const std::lock_guard guard(lock);
        if (!file)
            return std::nullopt;
        const bool finished = file->finish();
        if (!finished && !failingSince)
            error = describe(file->errorString());
        file.reset();
        if (finished && !failingSince)
            return std::nullopt;
        return error;
    }
    void discard()
    {
        const std::lock_guard guard(lock);
        if (file)
            file->discard();
        file.reset();
    }

private:
    QString describe(const QString &reason) const
    {
        return u"Could not write "_s + QFileInfo(file->path()).fileName() + u": "_s + reason;
    }
};

// One recording under way. Everything stop needs is here, so that stop takes it in the same step in which
// the recorder stops counting as recording: a new meeting started meanwhile has its own.
struct MeetingRecordingService::Meeting {
    QString id;
    QString folder; // as the start named it, for messages
    std::shared_ptr<LockedWav> micFile = std::make_shared<LockedWav>();
    std::shared_ptr<LockedWav> systemFile = std::make_shared<LockedWav>();
    std::shared_ptr<SystemAudioCapture> systemCapture;
    std::optional<SampleRateConverter> micConverter;
    QMetaObject::Connection micTap;
    QMetaObject::Connection micFailure;
    OwnFolder parent; // the meetings folder
    // The meeting's folder, which its files are written through from the start to the end of the stop, and
    // which the result hands on to the steps after it.
    std::shared_ptr<OwnFolder> directory = std::make_shared<OwnFolder>();
    // While it records and merges: start-up recovery, in this process or another, leaves the folder alone.
    RecordingLock lock;
    bool folderCreated = false;
    QDateTime startedAt;
    std::chrono::nanoseconds startedMonotonic{};
};

QString MeetingRecordingService::RecordingResult::audioThroughFolder() const
{
    return folder ? pathThrough(*folder, MeetingFolder::outputFileName) : QString();
}

QString MeetingRecordingError::description() const
{
    switch (kind) {
    case Kind::noDisplay:
        return u"No system-audio monitor source was found. Recording a meeting needs PulseAudio or PipeWire "
               u"(with its PulseAudio server) running."_s;
    case Kind::audioFormatError:
        return u"Could not create audio format or converter"_s;
    case Kind::mergeError:
        return u"Could not create audio export session"_s;
    case Kind::fileError:
    case Kind::microphoneError:
    case Kind::systemAudioError:
        return message;
    case Kind::Invalid:
        break;
    }
    return u"Recording failed"_s;
}

MeetingRecordingService::MeetingRecordingService(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_sharedClock(env.clock ? std::shared_ptr<Clock>(std::shared_ptr<Clock>(), env.clock)
                              : std::shared_ptr<Clock>(std::make_shared<SystemClock>()))
    , m_clock(m_sharedClock.get())
    , m_makeSystemAudioCapture(env.makeSystemAudioCapture)
    , m_merger(env.audioMerger)
    , m_microphone(env.makeMicrophone ? env.makeMicrophone() : nullptr)
{
}

MeetingRecordingService::~MeetingRecordingService()
{
    // Shutting down while recording: the WAVs are finished so that they stay readable; the meeting is not
    // merged.
    if (!m_meeting)
        return;
    QObject::disconnect(m_meeting->micTap);
    QObject::disconnect(m_meeting->micFailure);
    if (m_microphone)
        m_microphone->stop();
    if (m_meeting->systemCapture)
        m_meeting->systemCapture->stop();
    m_meeting->micFile->close();
    m_meeting->systemFile->close();
}

QString MeetingRecordingService::meetingsDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"Quorvel/Meetings"_s);
}

qint16 MeetingRecordingService::floatToInt16(float sample)
{
    if (std::isnan(sample))
        return 0;
    const double scaled = std::trunc(double(sample) * 32767.0);
    return qint16(std::clamp(scaled, -32768.0, 32767.0));
}

std::optional<std::vector<qint16>> MeetingRecordingService::systemSamples(const AudioChunk &chunk)
{
    const QByteArray &bytes = chunk.interleavedPcm;
    std::vector<qint16> samples;
    switch (chunk.format.sampleFormat) {
    case SampleFormat::F32: {
        samples.resize(std::size_t(bytes.size() / 4));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            float value;
            std::memcpy(&value, bytes.constData() + i * 4, sizeof value);
            samples[i] = floatToInt16(value);
        }
        break;
    }
    case SampleFormat::S16:
        samples.resize(std::size_t(bytes.size() / 2));
        // An empty vector's data() may be null, which memcpy must not get even for no bytes.
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        break;
    default:
        return std::nullopt;
    }
    if (samples.empty())
        return std::nullopt;
    return samples;
}

QCoro::Task<std::optional<MeetingRecordingError>> MeetingRecordingService::start(QString meetingID)
{
    using Kind = MeetingRecordingError::Kind;
    assertGuiThread();
    if (m_meeting || m_starting)
        co_return std::nullopt;
    m_starting = true;
    const QPointer<MeetingRecordingService> self(this);
    auto meeting = std::make_unique<Meeting>();

    // Every way out of a failed start goes through here: what was started is stopped, what was created
    // is removed.
    const auto fail = [this, &meeting](MeetingRecordingError error) {
        abandon(*meeting);
        m_starting = false;
        return std::optional<MeetingRecordingError>(std::move(error));
    };

    m_meetingID = meetingID;
    meeting->id = meetingID;
    meeting->folder = QDir(meetingsDirectory()).filePath(meetingID);
    // Both folders must be folders of ours (OwnFolder.h), made 0700 when missing: a meeting is what people
    // said, and start-up's recovery refuses what is not ours; everything is then written through the
    // meeting folder's descriptor.
    OwnFolder meetings = openOwnFolder(meetingsDirectory(), FolderAccess::create);
    if (!meetings.isOpen()) {
        consoleLine(u"Not saving the meeting: "_s + meetings.refusal() + u": "_s + meetings.error);
        co_return fail({Kind::fileError, u"Could not save the meeting: "_s + meetings.refusal()});
    }
    meeting->folderCreated = !entryExists(meetings, meetingID);
    meeting->parent = std::move(meetings);
    *meeting->directory = openOwnSubfolder(meeting->parent, meetingID, FolderAccess::create);
    if (!meeting->directory->isOpen()) {
        consoleLine(u"Not saving the meeting: "_s + meeting->directory->refusal() + u": "_s + meeting->directory->error);
        co_return fail({Kind::fileError, u"Could not save the meeting: "_s + meeting->directory->refusal()});
    }
    meeting->lock = RecordingLock::tryTake(*meeting->directory);
    if (!meeting->lock.isHeld()) {
        consoleLine(u"Not saving the meeting, "_s + meeting->lock.refusal() + u": "_s + meeting->folder);
        co_return fail({Kind::fileError, u"Could not lock the meeting folder "_s + meeting->folder + u": "_s
                                             + meeting->lock.refusal()});
    }

    const AudioStreamFormat micFormat = m_microphone ? m_microphone->inputFormat() : AudioStreamFormat{};
    if (!micFormat.isValid())
        co_return fail({Kind::audioFormatError, {}});

    for (const auto &[name, wav] : {std::pair{MeetingFolder::micFileName, meeting->micFile},
                                    std::pair{MeetingFolder::systemFileName, meeting->systemFile}}) {
        auto file = std::make_unique<WavFileWriter>(pathThrough(*meeting->directory, name), targetSampleRate);
        if (const std::optional<QString> error = file->create())
            co_return fail({Kind::fileError, *error});
        wav->file = std::move(file);
    }

    if (!m_makeSystemAudioCapture)
        co_return fail({Kind::noDisplay, {}});
    meeting->systemCapture = m_makeSystemAudioCapture();
    // A disk that stays full ends the meeting on the GUI thread.
    for (const std::shared_ptr<LockedWav> &wav : {meeting->micFile, meeting->systemFile}) {
        wav->clock = m_sharedClock;
        wav->onLastingFailure = [self, meetingID](const QString &error) {
            QMetaObject::invokeMethod(self.data(), [self, meetingID, line = QString(u"Write error: "_s + error)] {
                if (self)
                    detach(self->stopAfterCaptureFailure(meetingID, line, line));
            }, Qt::QueuedConnection);
        };
    }
    SystemAudioCapture::ChunkHandler onChunk = [file = meeting->systemFile](const AudioChunk &chunk) {
        if (const std::optional<std::vector<qint16>> samples = systemSamples(chunk))
            file->append(*samples);
    };
    SystemAudioCapture::FailureHandler onFailure = [self, meetingID](const QString &error) {
        QMetaObject::invokeMethod(self.data(), [self, meetingID, error] {
            if (self)
                detach(self->stopAfterCaptureFailure(meetingID, u"SCStream error: "_s + error,
                                                     u"System audio error: "_s + error));
        }, Qt::QueuedConnection);
    };
    auto startingCapture = onBackgroundPool([capture = meeting->systemCapture, onChunk, onFailure] {
        return capture->start(onChunk, onFailure);
    });
    std::optional<SystemAudioCapture::StartError> captureError;
    captureError = co_await startingCapture;
    if (!self)
        co_return std::nullopt; // the capture stops with the meeting that held it
    if (captureError) {
        meeting->systemCapture.reset(); // nothing runs
        if (captureError->kind == SystemAudioCapture::StartError::Kind::NoMonitorSource)
            co_return fail({Kind::noDisplay, captureError->description});
        co_return fail({Kind::systemAudioError, captureError->description});
    }

    meeting->micConverter.emplace(micFormat);
    meeting->micTap = connect(
        m_microphone.get(), &MicrophoneCapture::chunkCaptured, this,
        [this, target = meeting.get()](const AudioChunk &chunk) { handleMicChunk(*target, chunk); },
        Qt::DirectConnection);
    meeting->micFailure = connect(
        m_microphone.get(), &MicrophoneCapture::failed, this,
        [this, meetingID](const QString &error) {
            detach(stopAfterCaptureFailure(meetingID, u"Microphone error: "_s + error, u"Microphone error: "_s + error));
        },
        Qt::QueuedConnection);
    if (const std::optional<QString> error = m_microphone->start()) {
        auto stoppingCapture = onBackgroundPool([capture = meeting->systemCapture] { capture->stop(); });
        co_await stoppingCapture;
        if (!self)
            co_return std::nullopt;
        co_return fail({Kind::microphoneError, *error});
    }

    meeting->startedAt = m_clock->now();
    meeting->startedMonotonic = m_clock->monotonicNow();
    m_meeting = std::move(meeting);
    m_starting = false;
    setIsRecording(true);
    consoleLine(u"Started: "_s + meetingID);
    co_return std::nullopt;
}

void MeetingRecordingService::abandon(Meeting &meeting)
{
    QObject::disconnect(meeting.micTap);
    QObject::disconnect(meeting.micFailure);
    meeting.micFile->discard();
    meeting.systemFile->discard();
    meeting.lock.releaseAsFound(*meeting.directory);
    // Only when empty: nothing of anyone else's goes.
    if (meeting.folderCreated && meeting.parent.isOpen())
        ::unlinkat(meeting.parent.descriptor.get(), QFile::encodeName(meeting.id).constData(), AT_REMOVEDIR);
}

QCoro::Task<std::optional<MeetingRecordingService::RecordingResult>> MeetingRecordingService::stop()
{
    assertGuiThread();
    if (!m_meeting)
        co_return std::nullopt;
    // One step, with no wait inside: whoever comes next finds nothing to stop.
    const std::shared_ptr<Meeting> meeting = std::move(m_meeting);
    setIsRecording(false);
    m_microphone->stop(); // its last frames still reach the meeting's file through the tap
    QObject::disconnect(meeting->micTap);
    QObject::disconnect(meeting->micFailure);

    const QPointer<MeetingRecordingService> self(this);
    auto stoppingCapture = onBackgroundPool([capture = meeting->systemCapture] { capture->stop(); });
    co_await stoppingCapture;
    std::optional<QString> writeError = meeting->micFile->close();
    if (std::optional<QString> systemError = meeting->systemFile->close(); !writeError)
        writeError = std::move(systemError);
    meeting->micConverter.reset();
    if (!self)
        co_return std::nullopt; // shut down meanwhile: the WAVs are complete, the merge is left undone

    const double duration = Clock::secondsBetween(meeting->startedMonotonic, m_clock->monotonicNow());
    setRecordingDuration(duration);
    setAudioLevel(0.0f);
    if (writeError) {
        // What was written stays in the WAVs, for the recovery at the next start; nothing here says that
        // the meeting was recorded, and the user hears of it as of any other cause that ended it.
        consoleLine(u"Stopped without a recording: "_s + *writeError);
        Q_EMIT recordingFailed(MeetingRecordingError{
            MeetingRecordingError::Kind::fileError,
            u"Recording stopped: "_s + *writeError + u". The audio recorded so far was kept in "_s + meeting->folder
                + u" and is recovered at the next start."_s});
        co_return std::nullopt;
    }

    // The merge of a long meeting takes seconds: it runs on the pool, never on the GUI thread. The folder
    // stays locked until it is done.
    const MeetingFolder::Finishing finishing{meeting->directory, meeting->id, meeting->startedAt, duration, m_merger};
    auto merging = onBackgroundPool([finishing] { return finishing.run(); });
    std::optional<QString> mergeError;
    mergeError = co_await merging;
    // Its WAVs kept for the next start's recovery, the meeting is not finished yet.
    if (mergeError)
        meeting->lock.release();
    else
        meeting->lock.releaseFinished(*meeting->directory);
    if (!self)
        co_return std::nullopt;
    if (mergeError) {
        Q_EMIT recordingFailed(MeetingRecordingError{MeetingRecordingError::Kind::fileError, *mergeError});
        co_return std::nullopt;
    }
    // The folder is named where it is now: moved meanwhile, its old path may lead to someone else's.
    co_return RecordingResult{QDir(currentPathOf(*meeting->directory)).filePath(MeetingFolder::outputFileName),
                              duration, meeting->id, {}, meeting->directory};
}

QCoro::Task<> MeetingRecordingService::stopAfterCaptureFailure(QString meetingID, QString line, QString cause)
{
    if (!m_meeting || m_meeting->id != meetingID)
        co_return; // that meeting has been stopped already
    consoleLine(line);
    const QPointer<MeetingRecordingService> self(this);
    std::optional<RecordingResult> result;
    result = co_await stop();
    if (self && result) {
        result->stopCause = cause;
        Q_EMIT stoppedOnItsOwn(*result);
    }
}

// On the microphone's thread. The level of a meeting that has stopped meanwhile (its stop shows 0) is
// dropped.
void MeetingRecordingService::handleMicChunk(Meeting &meeting, const AudioChunk &chunk)
{
    if (!chunk.format.isValid())
        return;
    if (!meeting.micConverter || meeting.micConverter->inputFormat() != chunk.format)
        meeting.micConverter.emplace(chunk.format);
    const std::vector<qint16> samples = meeting.micConverter->convert(chunk);
    double sum = 0.0;
    for (const qint16 sample : samples)
        sum += std::abs(double(sample)) / 32768.0;
    const float level = samples.empty() ? 0.0f : float(sum / double(samples.size()));
    updateOnOwnerThread(this, [this, level, target = &meeting] {
        if (m_meeting.get() == target)
            setAudioLevel(level);
    });
    meeting.micFile->append(samples);
}

void MeetingRecordingService::setIsRecording(bool recording)
{
    if (assignIfChanged(m_isRecording, recording))
        Q_EMIT isRecordingChanged();
}

void MeetingRecordingService::setAudioLevel(float level)
{
    if (assignIfChanged(m_audioLevel, level))
        Q_EMIT audioLevelChanged();
}

void MeetingRecordingService::setRecordingDuration(double seconds)
{
    if (assignIfChanged(m_recordingDuration, seconds))
        Q_EMIT recordingDurationChanged();
}
