#include "platform/audio/PulseSystemAudioCapture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSampleRateHz = 16000;
// 100 ms of 16-bit mono: small enough that stop() waits briefly for the read under way, and small enough
// that an idle null sink renders in small blocks instead of its two-second ones.
constexpr std::size_t kPacketBytes = kSampleRateHz / 10 * 2;

struct SimpleDeleter {
    void operator()(pa_simple *simple) const { pa_simple_free(simple); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

std::chrono::nanoseconds monotonicNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

} // namespace

struct PulseSystemAudioCapture::Impl {
    SimplePtr connection;
    std::thread reader;
    std::atomic<bool> stopRequested{false};

    void read(ChunkHandler onChunk, FailureHandler onFailure)
    {
        QByteArray packet(qsizetype(kPacketBytes), Qt::Uninitialized);
        while (!stopRequested.load()) {
            int error = 0;
            if (pa_simple_read(connection.get(), packet.data(), kPacketBytes, &error) < 0) {
                if (!stopRequested.load() && onFailure)
                    onFailure(QString::fromUtf8(pa_strerror(error)));
                return;
            }
            AudioChunk chunk;
            chunk.interleavedPcm = QByteArray(packet.constData(), packet.size());
            chunk.format = {SampleFormat::S16, 1, kSampleRateHz};
            chunk.capturedAt = monotonicNow();
            onChunk(chunk);
        }
    }
};

PulseSystemAudioCapture::PulseSystemAudioCapture()
    : m_impl(std::make_unique<Impl>())
{
}

PulseSystemAudioCapture::~PulseSystemAudioCapture()
{
    stop();
}

std::optional<SystemAudioCapture::StartError> PulseSystemAudioCapture::start(ChunkHandler onChunk,
                                                                             FailureHandler onFailure)
{
    if (m_impl->connection)
        return StartError{StartError::Kind::Failed, u"The system audio is already being captured"_s};
    const pa_sample_spec format{PA_SAMPLE_S16LE, kSampleRateHz, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(kPacketBytes);
    int error = 0;
    SimplePtr connection(pa_simple_new(nullptr, "Quorvel", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                       "Meeting system audio", &format, nullptr, &attributes, &error));
    if (!connection) {
        const QString description = QString::fromUtf8(pa_strerror(error));
        // No server to ask, or a default output without a monitor: nothing the desktop plays can be heard.
        const bool noMonitor = error == PA_ERR_NOENTITY || error == PA_ERR_CONNECTIONREFUSED
                               || error == PA_ERR_INVALIDSERVER || error == PA_ERR_CONNECTIONTERMINATED;
        return StartError{noMonitor ? StartError::Kind::NoMonitorSource : StartError::Kind::Failed, description};
    }
    m_impl->connection = std::move(connection);
    m_impl->stopRequested = false;
    m_impl->reader = std::thread([impl = m_impl.get(), onChunk = std::move(onChunk), onFailure = std::move(onFailure)] {
        impl->read(onChunk, onFailure);
    });
    return std::nullopt;
}

void PulseSystemAudioCapture::stop()
{
    if (!m_impl->connection)
        return;
    m_impl->stopRequested = true;
    if (m_impl->reader.joinable())
        m_impl->reader.join();
    m_impl->connection.reset();
}
