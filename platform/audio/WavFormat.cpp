#include "platform/audio/WavFormat.h"

#include <QtEndian>

namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xFFFE;

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint16 le16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

SampleFormat sampleFormatOf(quint16 tag, quint16 bits)
{
    if (tag == kFormatFloat)
        return bits == 32 ? SampleFormat::F32 : SampleFormat::Invalid;
    if (tag != kFormatPcm)
        return SampleFormat::Invalid;
    switch (bits) {
    case 8:
        return SampleFormat::U8;
    case 16:
        return SampleFormat::S16;
    case 32:
        return SampleFormat::S32;
    default:
        return SampleFormat::Invalid;
    }
}

} // namespace

QByteArray pcmWavHeader(int sampleRateHz, int channelCount, int bitsPerSample, quint32 dataBytes)
{
    const quint32 blockAlign = quint32(channelCount) * quint32(bitsPerSample / 8);
    QByteArray header;
    header.reserve(kPcmWavHeaderBytes);
    header.append("RIFF", 4);
    appendLe32(header, dataBytes + kPcmWavHeaderBytes - 8);
    header.append("WAVE", 4);
    header.append("fmt ", 4);
    appendLe32(header, 16);
    appendLe16(header, kFormatPcm);
    appendLe16(header, quint16(channelCount));
    appendLe32(header, quint32(sampleRateHz));
    appendLe32(header, quint32(sampleRateHz) * blockAlign);
    appendLe16(header, quint16(blockAlign));
    appendLe16(header, quint16(bitsPerSample));
    header.append("data", 4);
    appendLe32(header, dataBytes);
    return header;
}

std::optional<PcmWav> parsePcmWav(const QByteArray &bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;

    std::optional<AudioStreamFormat> format;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const qint64 declared = le32(bytes, at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = bytes.size() - body;
        if (id == "fmt ") {
            if (declared < 16 || declared > available)
                return std::nullopt;
            quint16 tag = le16(bytes, body);
            const quint16 channels = le16(bytes, body + 2);
            const quint32 rate = le32(bytes, body + 4);
            const quint16 bits = le16(bytes, body + 14);
            if (tag == kFormatExtensible) {
                if (declared < 40)
                    return std::nullopt;
                tag = le16(bytes, body + 24);   // the sub-format GUID starts with the plain format tag
            }
            const AudioStreamFormat parsed{sampleFormatOf(tag, bits), channels, int(qMin<quint32>(rate, INT_MAX))};
            if (!parsed.isValid())
                return std::nullopt;
            format = parsed;
        } else if (id == "data") {
            if (!format)
                return std::nullopt;
            // A header left unfinished by a writer that stopped early may declare more than is there.
            const qsizetype size = qsizetype(qMin<qint64>(declared, available));
            const qsizetype frameBytes = format->bytesPerFrame();
            return PcmWav{*format, bytes.mid(body, size - size % frameBytes)};
        }
        if (declared > available)
            return std::nullopt;
        at = body + qsizetype(declared) + qsizetype(declared % 2);   // chunks are padded to even sizes
    }
    return std::nullopt;
}
