#include "core/AudioRecordingService.h"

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
        m_microphone->stop();
    // m_audioFile finishes its header as it goes: a recording cut off by shutdown is still readable.
}

int AudioRecordingService::removeLeftoverRecordings(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    const QDir dir(folder);
    int removed = 0;
    const QStringList names = dir.entryList({u"dictation_*.wav"_s, u"dictation_*.flac"_s}, QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        removed += QFile::remove(dir.filePath(name)) ? 1 : 0;
    return removed;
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
    if (assignIfChanged(m_outputURL, std::optional<QString>(path)))
        Q_EMIT outputURLChanged();

    const AudioStreamFormat inputFormat = m_microphone ? m_microphone->inputFormat() : AudioStreamFormat{};
    if (!inputFormat.isValid())
        return false;   // no usable input: nothing to convert from
    m_converter.emplace(inputFormat);

    if (!m_tempFolder.isEmpty())
        QDir().mkpath(m_tempFolder);
    auto file = std::make_unique<WavFileWriter>(path, kSampleRateHz);
    if (const auto error = file->create()) {
        printConsoleLine(u"Failed to create audio file: "_s + *error);
        m_converter.reset();
        return false;
    }
    m_audioFile = std::move(file);

    m_tap = connect(m_microphone.get(), &MicrophoneCapture::chunkCaptured, this, &AudioRecordingService::handleChunk);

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
    if (m_audioFile)
        m_audioFile->discard();
    m_audioFile.reset();
    m_converter.reset();
}

std::optional<QString> AudioRecordingService::stopRecording()
{
    assertGuiThread();
    if (!m_isRecording)
        return std::nullopt;

    m_microphone->stop();            // hands its last frames through the tap before it returns
    QObject::disconnect(m_tap);
    m_audioFile->finish();
    m_audioFile.reset();
    m_converter.reset();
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

void AudioRecordingService::handleChunk(const AudioChunk &chunk)
{
    if (!m_audioFile)
        return;
    setAudioLevel(bufferLevel(chunk));
    if (!chunk.format.isValid())
        return;   // a rate of 0 or an unknown sample type: nothing sensible to convert
    if (!m_converter || m_converter->inputFormat() != chunk.format)
        m_converter.emplace(chunk.format);

    const std::vector<qint16> samples = m_converter->convert(chunk);
    m_audioFile->append(samples);   // a failed write loses this chunk only; the next ones still go in

    if (m_onAudioChunk) {
        QList<float> floats;
        floats.reserve(qsizetype(samples.size()));
        for (const qint16 sample : samples)
            floats.append(float(sample) / 32768.0f);
        m_onAudioChunk(floats, kSampleRateHz);
    }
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
