#include "FakeMeetingAudio.h"

#include "platform/audio/WavFormat.h"

#include <QFile>

#include <algorithm>
#include <cstring>

struct FakeSystemAudio::State {
    mutable std::mutex mutex;
    std::optional<SystemAudioCapture::StartError> nextStartError;
    // The running capture's handlers (one at a time, as the recorder runs one).
    SystemAudioCapture::ChunkHandler onChunk;
    SystemAudioCapture::FailureHandler onFailure;
    int running = 0;
    int starts = 0;
    int stops = 0;
};

namespace {

class FakeCapture final : public SystemAudioCapture
{
public:
    explicit FakeCapture(std::shared_ptr<FakeSystemAudio::State> state)
        : m_state(std::move(state))
    {
    }
    ~FakeCapture() override { stop(); }

    std::optional<StartError> start(ChunkHandler onChunk, FailureHandler onFailure) override
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->starts;
        if (m_state->nextStartError)
            return std::exchange(m_state->nextStartError, std::nullopt);
        m_state->onChunk = std::move(onChunk);
        m_state->onFailure = std::move(onFailure);
        ++m_state->running;
        m_running = true;
        return std::nullopt;
    }

    void stop() override
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_running)
            return;
        m_running = false;
        --m_state->running;
        ++m_state->stops;
        m_state->onChunk = nullptr;
        m_state->onFailure = nullptr;
    }

private:
    std::shared_ptr<FakeSystemAudio::State> m_state;
    bool m_running = false;
};

} // namespace

FakeSystemAudio::FakeSystemAudio()
    : m_state(std::make_shared<State>())
{
}

FakeSystemAudio::~FakeSystemAudio() = default;

std::function<std::unique_ptr<SystemAudioCapture>()> FakeSystemAudio::factory()
{
    return [state = m_state]() -> std::unique_ptr<SystemAudioCapture> { return std::make_unique<FakeCapture>(state); };
}

void FakeSystemAudio::failNextStart(SystemAudioCapture::StartError error)
{
    std::lock_guard lock(m_state->mutex);
    m_state->nextStartError = std::move(error);
}

bool FakeSystemAudio::deliver(const AudioChunk &chunk)
{
    SystemAudioCapture::ChunkHandler handler;
    {
        std::lock_guard lock(m_state->mutex);
        handler = m_state->onChunk;
    }
    if (!handler)
        return false;
    handler(chunk);
    return true;
}

bool FakeSystemAudio::fail(const QString &error)
{
    SystemAudioCapture::FailureHandler handler;
    {
        std::lock_guard lock(m_state->mutex);
        handler = std::exchange(m_state->onFailure, nullptr);
    }
    if (!handler)
        return false;
    handler(error);
    return true;
}

int FakeSystemAudio::runningCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

int FakeSystemAudio::startCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->starts;
}

int FakeSystemAudio::stopCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stops;
}

void FakeAudioMerger::failWith(std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

int FakeAudioMerger::mergeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_merges;
}

std::optional<QString> FakeAudioMerger::merge(const QString &micPath, const QString &systemPath,
                                              const QString &outputPath)
{
    if (isStopped())
        return stoppedError;
    std::optional<QString> error;
    {
        std::lock_guard lock(m_mutex);
        ++m_merges;
        error = m_error;
    }
    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the output");
    if (error) {
        output.write("partial");
        return error;
    }
    output.write(kMergedMagic);
    for (const QString &path : {micPath, systemPath}) {
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read ") + path;
        output.write(input.readAll());
    }
    return std::nullopt;
}

std::optional<double> FakeAudioMerger::durationOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(kMergedMagic))
        return std::nullopt;
    const QByteArray inputs = bytes.mid(qsizetype(std::strlen(kMergedMagic)));
    const std::optional<PcmWav> mic = parsePcmWav(inputs);
    if (!mic)
        return std::nullopt;
    const std::optional<PcmWav> system = parsePcmWav(inputs.mid(kPcmWavHeaderBytes + mic->samples.size()));
    const qsizetype longer = std::max(mic->samples.size(), system ? system->samples.size() : 0);
    return double(longer) / (16000.0 * 2.0);
}
