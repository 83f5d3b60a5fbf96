#include "core/AudioRecordingService.h"

#include "core/PipelineLog.h"
#include "core/WavFileWriter.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/MicrophoneCapture.h"
#include "platform/Observable.h"
#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Beyond this many recordings started in one second something is wrong; the file creation then fails
// on the last name and says so.
constexpr int kMaxRecordingsPerSecond = 100;

} // namespace

// What the chunks of one recording go into; only the microphone's thread touches it while it records.
struct AudioRecordingService::Writing {
    Writing(QString path, const AudioStreamFormat &inputFormat, AudioChunkCallback callback, quint64 number)
        : file(std::move(path), kSampleRateHz)
        , converter(std::in_place, inputFormat)
        , onAudioChunk(std::move(callback))
        , recording(number)
    {
    }

    WavFileWriter file;
    std::optional<SampleRateConverter> converter;
    AudioChunkCallback onAudioChunk;
    quint64 recording;
};

AudioRecordingService::AudioRecordingService(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_clock(env.clock)
    , m_tempFolder(env.tempFolder)
    , m_microphone(env.makeMicrophone ? env.makeMicrophone() : nullptr)
{
    if (!m_clock) {
        m_ownClock = std::make_unique<SystemClock>();
        m_clock = m_ownClock.get();
    }
}

AudioRecordingService::~AudioRecordingService()
{
    QObject::disconnect(m_tap);
    if (m_microphone)
        m_microphone->stop();   // a chunk still being written is finished before this returns
    // m_writing's file finishes its header as it goes: a recording cut off by shutdown is still readable.
}

QStringList AudioRecordingService::findLeftoverRecordings(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    for (const QString &name : dir.entryList({u"dictation_*.flac"_s}, QDir::Files | QDir::Hidden)) {
        if (QFile::remove(dir.filePath(name)))
            qCInfo(lcPipeline, "[STARTUP] Removed %s, an upload's copy of a recording, left by an earlier run",
                   qUtf8Printable(dir.filePath(name)));
    }
    QStringList recordings;
    for (const QString &name : dir.entryList({u"dictation_*.wav"_s}, QDir::Files | QDir::Hidden, QDir::Name))
        recordings.append(dir.filePath(name));
    return recordings;
}

float AudioRecordingService::bufferLevel(const AudioChunk &chunk)
{
    const qsizetype frames = chunk.frameCount();
    if (frames == 0)
        return 0.0f;
    double sum = 0.0;
    for (qsizetype frame = 0; frame < frames; ++frame)
        sum += std::abs(chunk.sampleAt(frame, 0));
    return float(sum / double(frames));
}

QString AudioRecordingService::nextRecordingPath() const
{
    const QString folder = m_tempFolder.isEmpty() ? privateTempFolder() : m_tempFolder;
    if (folder.isEmpty())
        return {}; // never the current folder: recordings are the user's speech
    const QString stem = u"dictation_"_s + QString::number(m_clock->now().toSecsSinceEpoch());
    // A second recorder (the Workbench's) may start within the same second: it gets a name of its own
    // instead of writing into the first one's file.
    QString path = QDir(folder).filePath(stem + u".wav");
    for (int n = 2; n <= kMaxRecordingsPerSecond && QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(stem + u'_' + QString::number(n) + u".wav");
    return path;
}

bool AudioRecordingService::startRecording()
{
    assertGuiThread();
    if (m_isRecording)
        return false;

    const QString path = nextRecordingPath();
    if (path.isEmpty()) {
        printConsoleLine(u"Failed to create audio file: no private temporary folder"_s);
        return false;
    }
    if (assignIfChanged(m_outputURL, std::optional<QString>(path)))
        Q_EMIT outputURLChanged();

    const AudioStreamFormat inputFormat = m_microphone ? m_microphone->inputFormat() : AudioStreamFormat{};
    if (!inputFormat.isValid())
        return false;   // no usable input: nothing to convert from

    if (!m_tempFolder.isEmpty())
        QDir().mkpath(m_tempFolder);
    auto writing = std::make_unique<Writing>(path, inputFormat, m_onAudioChunk, ++m_recordingNumber);
    if (const auto error = writing->file.create()) {
        printConsoleLine(u"Failed to create audio file: "_s + *error);
        return false;
    }
    m_writing = std::move(writing);

    m_tap = connect(
        m_microphone.get(), &MicrophoneCapture::chunkCaptured, this,
        [this, writing = m_writing.get()](const AudioChunk &chunk) { handleChunk(*writing, chunk); },
        Qt::DirectConnection);
    // Queued: the failure comes from the microphone's thread, and its end runs where stop runs.
    m_failureTap = connect(
        m_microphone.get(), &MicrophoneCapture::failed, this,
        [this, recording = m_recordingNumber](const QString &error) { endAfterMicrophoneFailure(recording, error); },
        Qt::QueuedConnection);

    if (const auto error = m_microphone->start()) {
        printConsoleLine(u"Failed to start audio engine: "_s + *error);
        abandonStart();
        return false;
    }

    m_recordingStart = m_clock->monotonicNow();
    setIsRecording(true);
    return true;
}

// A start that failed after the tap and the file were set up takes both back: the next start must not
// meet a second tap, and a header-only file is nobody's recording.
void AudioRecordingService::abandonStart()
{
    QObject::disconnect(m_tap);
    QObject::disconnect(m_failureTap);
    m_writing->file.discard();
    m_writing.reset();
}

std::optional<QString> AudioRecordingService::stopRecording()
{
    assertGuiThread();
    if (!m_isRecording)
        return std::nullopt;

    // Hands its last frames through the tap and returns once the microphone's thread has written them: no
    // append is under way or to come when the header is completed.
    m_microphone->stop();
    QObject::disconnect(m_tap);
    QObject::disconnect(m_failureTap);
    m_writing->file.finish();
    m_writing.reset();
    setIsRecording(false);

    if (m_recordingStart) {
        const double seconds = Clock::secondsBetween(*m_recordingStart, m_clock->monotonicNow());
        if (assignIfChanged(m_recordingDuration, seconds))
            Q_EMIT recordingDurationChanged();
    }
    m_recordingStart.reset();
    setAudioLevel(0.0f);
    return m_outputURL;
}

// A failure reported for an earlier recording (already stopped) changes nothing.
void AudioRecordingService::endAfterMicrophoneFailure(quint64 recording, const QString &error)
{
    if (!m_isRecording || recording != m_recordingNumber)
        return;
    const std::optional<QString> path = stopRecording();
    if (path)
        QFile::remove(*path); // a recording cut off by its device is nobody's dictation
    printConsoleLine(u"Recording failed: "_s + error);
    Q_EMIT recordingFailed(error);
}

// On the microphone's thread.
void AudioRecordingService::handleChunk(Writing &writing, const AudioChunk &chunk)
{
    showLevel(bufferLevel(chunk), writing.recording);
    if (!chunk.format.isValid())
        return;   // a rate of 0 or an unknown sample type: nothing sensible to convert
    if (!writing.converter || writing.converter->inputFormat() != chunk.format)
        writing.converter.emplace(chunk.format);

    const std::vector<qint16> samples = writing.converter->convert(chunk);
    writing.file.append(samples);   // a failed write loses this chunk only; the next ones still go in

    if (writing.onAudioChunk) {
        QList<float> floats;
        floats.reserve(qsizetype(samples.size()));
        for (const qint16 sample : samples)
            floats.append(float(sample) / 32768.0f);
        writing.onAudioChunk(floats, kSampleRateHz);
    }
}

// A level that arrives after its recording has stopped (which shows 0) or after the next one has started
// is dropped.
void AudioRecordingService::showLevel(float level, quint64 recording)
{
    updateOnOwnerThread(this, [this, level, recording] {
        if (m_isRecording && recording == m_recordingNumber)
            setAudioLevel(level);
    });
}

void AudioRecordingService::setIsRecording(bool recording)
{
    if (assignIfChanged(m_isRecording, recording))
        Q_EMIT isRecordingChanged();
}

void AudioRecordingService::setAudioLevel(float level)
{
    if (assignIfChanged(m_audioLevel, level))
        Q_EMIT audioLevelChanged();
}
