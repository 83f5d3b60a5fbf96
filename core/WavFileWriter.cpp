#include "core/WavFileWriter.h"

#include "platform/audio/WavFormat.h"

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
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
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
    const char *data = reinterpret_cast<const char *>(littleEndian.data());
    qint64 written = bytes > 0 ? m_file.write(data, bytes) : 0;
    // A write the disk took only in part says why when the rest is tried.
    if (written > 0 && written < bytes) {
        const qint64 rest = m_file.write(data + written, bytes - written);
        if (rest > 0)
            written += rest;
    }
    if (written == bytes) {
        m_dataBytes += written;
        return written == qint64(samples.size() * sizeof(qint16));
    }
    m_error = m_file.error() != QFileDevice::NoError ? m_file.errorString()
                                                      : QStringLiteral("only part of the samples could be written");
    // A part written on a disk that filled up would shift every later sample by a byte: it goes again.
    const qint64 end = kPcmWavHeaderBytes + m_dataBytes;
    if (written > 0 && m_file.resize(end))
        m_file.seek(end);
    return false;
}

bool WavFileWriter::finish()
{
    if (!m_file.isOpen())
        return false;
    const QByteArray header = pcmWavHeader(m_sampleRateHz, 1, 16, quint32(m_dataBytes));
    const bool written = m_file.seek(0) && m_file.write(header) == header.size();
    if (!written)
        m_error = m_file.errorString();
    m_file.close();
    return written;
}

void WavFileWriter::discard()
{
    if (m_file.isOpen())
        m_file.close();
    if (std::exchange(m_created, false))   // never a file that was there before us
        m_file.remove();
}
