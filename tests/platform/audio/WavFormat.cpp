#include "platform/audio/WavFormat.h"

#include <QTest>
#include <QtEndian>

namespace {

QByteArray le16(quint16 value) { QByteArray b(2, 0); qToLittleEndian(value, b.data()); return b; }
QByteArray le32(quint32 value) { QByteArray b(4, 0); qToLittleEndian(value, b.data()); return b; }

QByteArray chunk(const QByteArray &id, const QByteArray &body, std::optional<quint32> declared = {})
{
    QByteArray out = id + le32(declared.value_or(quint32(body.size()))) + body;
    if (body.size() % 2)
        out.append('\0');
    return out;
}

QByteArray fmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) + le16(channels * bits / 8) + le16(bits);
}

QByteArray riff(const QByteArray &chunks) { return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks; }

} // namespace

class WavFormatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerOfTheRecorderAndTheChime()
    {
        const QByteArray header = pcmWavHeader(44100, 1, 16, 14112);
        QCOMPARE(header.size(), kPcmWavHeaderBytes);
        QCOMPARE(header, "RIFF" + le32(14148) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(44100) + le32(88200)
                             + le16(2) + le16(16) + "data" + le32(14112));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rateHz");
        QTest::addColumn<QByteArray>("samples");

        const QByteArray pcm("\x01\x00\x02\x00\x03\x00\x04\x00", 8);
        const QByteArray fmt16 = chunk("fmt ", fmtBody(1, 1, 16000, 16));
        QTest::newRow("16-bit mono") << riff(fmt16 + chunk("data", pcm)) << true << int(SampleFormat::S16) << 1 << 16000 << pcm;
        QTest::newRow("other chunks first, odd sizes padded")
            << riff(chunk("LIST", "abc") + fmt16 + chunk("data", pcm)) << true << int(SampleFormat::S16) << 1 << 16000 << pcm;
        QTest::newRow("stereo float") << riff(chunk("fmt ", fmtBody(3, 2, 48000, 32)) + chunk("data", pcm))
                                      << true << int(SampleFormat::F32) << 2 << 48000 << pcm;
        QTest::newRow("8-bit") << riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", pcm)) << true
                               << int(SampleFormat::U8) << 1 << 8000 << pcm;
        QTest::newRow("extensible 16-bit")
            << riff(chunk("fmt ", fmtBody(0xFFFE, 1, 16000, 16) + le16(22) + le16(16) + le32(4) + le16(1) + QByteArray(14, 'x')) + chunk("data", pcm))
            << true << int(SampleFormat::S16) << 1 << 16000 << pcm;
        QTest::newRow("data size larger than the file: what is there")
            << riff(fmt16 + chunk("data", pcm, 1000)) << true << int(SampleFormat::S16) << 1 << 16000 << pcm;
        QTest::newRow("a torn last frame is left out")
            << riff(fmt16 + chunk("data", pcm + "\x05", 9)).chopped(1) << true << int(SampleFormat::S16) << 1 << 16000 << pcm;

        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("not RIFF") << QByteArray("RIFX....WAVE") << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("no fmt before data") << riff(chunk("data", pcm)) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("no data") << riff(fmt16) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("fmt too short") << riff(chunk("fmt ", fmtBody(1, 1, 16000, 16).left(12)) + chunk("data", pcm)) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("fmt runs past the end") << riff(chunk("fmt ", fmtBody(1, 1, 16000, 16), 400)) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("24-bit") << riff(chunk("fmt ", fmtBody(1, 1, 16000, 24)) + chunk("data", pcm)) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("compressed") << riff(chunk("fmt ", fmtBody(2, 1, 16000, 4)) + chunk("data", pcm)) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("no channels") << riff(chunk("fmt ", fmtBody(1, 0, 16000, 16)) + chunk("data", pcm)) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("absurd rate") << riff(chunk("fmt ", fmtBody(1, 1, 4000000000u, 16)) + chunk("data", pcm)) << false << 0 << 0 << 0 << QByteArray();
        QTest::newRow("chunk size past the end") << riff(chunk("LIST", "abcd", 0xFFFFFFF0u) + fmt16 + chunk("data", pcm)) << false << 0 << 0 << 0 << QByteArray();
    }

    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto wav = parsePcmWav(bytes);
        QCOMPARE(bool(wav), valid);
        if (!valid)
            return;
        QFETCH(int, sampleFormat);
        QFETCH(int, channels);
        QFETCH(int, rateHz);
        QFETCH(QByteArray, samples);
        QCOMPARE(wav->format, (AudioStreamFormat{SampleFormat(sampleFormat), channels, rateHz}));
        QCOMPARE(wav->samples, samples);
    }
};

QTEST_GUILESS_MAIN(WavFormatTest)
#include "WavFormat.moc"
