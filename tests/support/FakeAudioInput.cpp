#include "FakeAudioInput.h"

#include <QIODevice>
#include <QMetaObject>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

// What a push-mode source hands out: bytes appended by the backend, read by the capture.
class PushedStream final : public QIODevice
{
public:
    using QIODevice::QIODevice;

    void push(const QByteArray &bytes)
    {
        m_bytes += bytes;
        Q_EMIT readyRead();
    }

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override { return m_bytes.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, m_bytes.size());
        std::copy_n(m_bytes.constData(), count, data);
        m_bytes.remove(0, count);
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
};

} // namespace

struct FakeAudioInput::Shared {
    AudioStreamFormat format;
    std::mutex mutex;
    AudioInputSource *running = nullptr;   // the source started last, until it stops or goes
};

namespace {

class FakeSource final : public AudioInputSource
{
public:
    explicit FakeSource(std::shared_ptr<FakeAudioInput::Shared> shared)
        : m_shared(std::move(shared))
    {
    }
    ~FakeSource() override { stop(); }

    [[nodiscard]] AudioStreamFormat format() const override { return m_shared->format; }

    [[nodiscard]] QIODevice *start() override
    {
        m_stream = new PushedStream(this);
        m_stream->open(QIODevice::ReadOnly);
        const std::lock_guard lock(m_shared->mutex);
        m_shared->running = this;
        return m_stream;
    }

    void stop() override
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->running == this)
            m_shared->running = nullptr;
    }

    [[nodiscard]] QAudio::Error error() const override { return m_error; }

    void push(const QByteArray &bytes) { m_stream->push(bytes); }

    void changeState(QAudio::State state, QAudio::Error error)
    {
        m_error = error;
        Q_EMIT stateChanged(state);
    }

private:
    std::shared_ptr<FakeAudioInput::Shared> m_shared;
    PushedStream *m_stream = nullptr;
    QAudio::Error m_error = QAudio::NoError;
};

// Runs `work` on the running source's thread and waits for it; false when none runs.
bool onRunningSource(FakeAudioInput::Shared &shared, const std::function<void(FakeSource &)> &work)
{
    // The source goes only when the capture stops, which the test's own thread does: it stays while this
    // runs.
    AudioInputSource *source = nullptr;
    {
        const std::lock_guard lock(shared.mutex);
        source = shared.running;
    }
    if (!source)
        return false;
    return QMetaObject::invokeMethod(
        source, [source, &work] { work(static_cast<FakeSource &>(*source)); }, Qt::BlockingQueuedConnection);
}

} // namespace

FakeAudioInput::FakeAudioInput(AudioStreamFormat format)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->format = format;
}

FakeAudioInput::~FakeAudioInput() = default;

QtMicrophoneCapture::SourceFactory FakeAudioInput::factory()
{
    return [shared = m_shared] { return std::make_unique<FakeSource>(shared); };
}

bool FakeAudioInput::deliver(const QByteArray &interleavedPcm)
{
    return onRunningSource(*m_shared, [&interleavedPcm](FakeSource &source) { source.push(interleavedPcm); });
}

bool FakeAudioInput::changeState(QAudio::State state, QAudio::Error error)
{
    return onRunningSource(*m_shared, [state, error](FakeSource &source) { source.changeState(state, error); });
}
