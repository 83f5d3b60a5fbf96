#include "core/WavFileWriter.h"

#include "platform/WavFormat.h"

#include <QtEndian>

#include <limits>
#include <utility>
#include <vector>

namespace {

// The header's 32-bit sizes end here; samples beyond it would make the file unreadable.
constexpr qint64 kMaxDataBytes = std::numeric_limits<quint32>::max() - kPcmWavHeaderBytes;

} // namespace

WavFileWriter::WavFileWriter(QString path, int sampleRateHz)
    : m_path(std::move(path))
    , m_sampleRateHz(sampleRateHz)
    , m_file(m_path)
{
}

WavFileWriter::~WavFileWriter()
{
    finish();
}

std::optional<QString> WavFileWriter::create()
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return m_file.errorString();
    m_created = true;
    // Recorded speech: for the user alone, whatever the umask.
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray header = pcmWavHeader(m_sampleRateHz, 1, 16, 0);
    if (m_file.write(header) != header.size()) {
        const QString error = m_file.errorString();
        discard();
        return error;
    }
    return std::nullopt;
}

bool WavFileWriter::append(std::span<const qint16> samples)
{
    if (!m_file.isOpen() || samples.empty())
        return m_file.isOpen();
    std::vector<qint16> littleEndian(samples.size());
    qToLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), littleEndian.data());
    qint64 bytes = qint64(samples.size() * sizeof(qint16));
    if (m_dataBytes + bytes > kMaxDataBytes)
        bytes = (kMaxDataBytes - m_dataBytes) & ~qint64(1);
    const qint64 written = bytes > 0 ? m_file.write(reinterpret_cast<const char *>(littleEndian.data()), bytes) : 0;
    if (written > 0)
        m_dataBytes += written;
    return written == qint64(samples.size() * sizeof(qint16));
}

void WavFileWriter::finish()
{
    if (!m_file.isOpen())
        return;
    const QByteArray header = pcmWavHeader(m_sampleRateHz, 1, 16, quint32(m_dataBytes));
    if (m_file.seek(0))
        m_file.write(header);
    m_file.close();
}

void WavFileWriter::discard()
{
    if (m_file.isOpen())
        m_file.close();
    if (std::exchange(m_created, false))   // never a file that was there before us
        m_file.remove();
}
