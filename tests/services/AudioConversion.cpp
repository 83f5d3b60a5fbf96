#include "services/AudioConversion.h"

#include "LogCapture.h"
#include "TestEnvironment.h"
#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <sndfile.h>

#include <vector>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcTestConversion, "com.quorvel.app.TestConversion")

namespace {

// Every sample of an audio file, or nothing when libsndfile cannot read it.
std::optional<std::vector<short>> samplesOf(const QString &path, SF_INFO *info)
{
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, info);
    if (!file)
        return std::nullopt;
    std::vector<short> samples(size_t(info->frames * info->channels));
    const sf_count_t read = sf_readf_short(file, samples.data(), info->frames);
    sf_close(file);
    if (read != info->frames)
        return std::nullopt;
    return samples;
}

} // namespace

class AudioConversionTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;

    static QString speechWav() { return qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/speech-en-11s.wav"_s; }

    QStringList leftoversInTempFolder() const
    {
        return QDir(privateTempFolder()).entryList({u"*.flac"_s}, QDir::Files);
    }

private Q_SLOTS:
    void init() { m_env.emplace(); }

    void speechBecomesLosslessFlac()
    {
        const UploadAudio audio = convertToFLAC(speechWav(), lcTestConversion());
        QCOMPARE(audio.fileName, u"audio.flac"_s);
        QCOMPARE(audio.contentType, u"audio/flac"_s);
        QVERIFY(audio.bytes);
        QVERIFY(audio.bytes->startsWith("fLaC"));
        QVERIFY(audio.bytes->size() < QFile(speechWav()).size());
        QVERIFY(leftoversInTempFolder().isEmpty());

        QTemporaryFile flac(m_env->path(u"check-XXXXXX.flac"_s));
        QVERIFY(flac.open());
        flac.write(*audio.bytes);
        flac.close();
        SF_INFO wavInfo{}, flacInfo{};
        const auto original = samplesOf(speechWav(), &wavInfo);
        const auto decoded = samplesOf(flac.fileName(), &flacInfo);
        QVERIFY(original && decoded);
        QCOMPARE(flacInfo.samplerate, 16000);
        QCOMPARE(flacInfo.channels, 1);
        QVERIFY(*decoded == *original);
    }

    void unreadableAudioFallsBackToTheWav_data()
    {
        QTest::addColumn<QByteArray>("content"); // written to the file; null: no file at all
        QTest::addColumn<bool>("hasBytes");
        QTest::newRow("not audio") << QByteArray("this is not a RIFF file") << true;
        QTest::newRow("truncated header") << QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) << true;
        QTest::newRow("missing file") << QByteArray() << false;
    }
    void unreadableAudioFallsBackToTheWav()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, hasBytes);
        const QString path = m_env->path(u"recording.wav"_s);
        if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        LogCapture log;
        const UploadAudio audio = convertToFLAC(path, lcTestConversion());
        QCOMPARE(audio.fileName, u"audio.wav"_s);
        QCOMPARE(audio.contentType, u"audio/wav"_s);
        QCOMPARE(audio.bytes.has_value(), hasBytes);
        if (hasBytes)
            QCOMPARE(*audio.bytes, content);
        QVERIFY(log.texts(u"TestConversion"_s).isEmpty()); // a failed conversion is silent
        QVERIFY(leftoversInTempFolder().isEmpty());
        QCOMPARE(QFile::exists(path), hasBytes); // the WAV is never removed
    }

    void concurrentConversionsOfOneRecordingDoNotCollide()
    {
        auto first = QtConcurrent::run([] { return convertToFLAC(speechWav(), lcTestConversion()); });
        auto second = QtConcurrent::run([] { return convertToFLAC(speechWav(), lcTestConversion()); });
        const UploadAudio a = first.result();
        const UploadAudio b = second.result();
        QCOMPARE(a.fileName, u"audio.flac"_s);
        QCOMPARE(b.fileName, u"audio.flac"_s);
        QCOMPARE(*a.bytes, *b.bytes);
        QVERIFY(leftoversInTempFolder().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AudioConversionTest)
#include "AudioConversion.moc"
