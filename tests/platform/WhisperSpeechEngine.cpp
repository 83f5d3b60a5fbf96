#include "platform/whisper/ModelDownloader.h"
#include "platform/whisper/WhisperSpeechEngine.h"
#include "tools/make-test-model/ModelGenerator.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

// The speech engine capability on the real engine, with a small random-weight model: the texts are noise,
// but every step runs and nothing but plain text comes back.
class WhisperSpeechEngineTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    QString m_modelPath;

    static QString dataFile(const QString &name) { return qEnvironmentVariable("QUORVEL_SHARED_DATA") + u'/' + name; }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        m_modelPath = m_env->path(u"toy.bin"_s);
        quorvel::tools::ModelShape shape = quorvel::tools::ModelShape::toy();
        const auto written = quorvel::tools::writeModelFile(
            shape, quorvel::tools::templateFor(qEnvironmentVariable("QUORVEL_SHARED_DATA").toStdString(), shape.vocabSize),
            m_modelPath.toStdString());
        QVERIFY2(written.ok(), written.ok() ? "" : written.error().message.c_str());
    }

    void transcribesAWavFileIntoPlainText()
    {
        ModelDownloader downloader(QUrl(u"http://127.0.0.1:9"_s), m_env->path(u"cache"_s));
        WhisperSpeechEngine speech(&downloader, 2);
        const auto creation = QCoro::waitFor(speech.loadModelFile(m_modelPath));
        QVERIFY2(creation.engine, qPrintable(creation.error));

        SpeechDecodingOptions options;
        options.sampleLength = 8; // random weights wander: keep the run short
        options.temperatureFallbackCount = 0;
        const auto result = QCoro::waitFor(creation.engine->transcribe(dataFile(u"speech-en-11s.wav"_s), options));
        QVERIFY2(result.texts, qPrintable(result.error));
        for (const QString &text : *result.texts)
            QVERIFY2(!text.contains(u"<|"_s), qPrintable(text));
    }

    void failuresComeBackAsTexts()
    {
        ModelDownloader downloader(QUrl(u"http://127.0.0.1:9"_s), m_env->path(u"cache"_s));
        WhisperSpeechEngine speech(&downloader, 1);
        const auto missing = QCoro::waitFor(speech.loadModelFile(m_env->path(u"absent.bin"_s)));
        QVERIFY(!missing.engine);
        QVERIFY(!missing.error.isEmpty());

        const auto creation = QCoro::waitFor(speech.loadModelFile(m_modelPath));
        QVERIFY(creation.engine);
        QFile notAudio(m_env->path(u"not-audio.wav"_s));
        QVERIFY(notAudio.open(QIODevice::WriteOnly));
        notAudio.write("RIFF\\x04\\x00\\x00\\x00WAVE");
        notAudio.close();
        const auto result = QCoro::waitFor(creation.engine->transcribe(notAudio.fileName(), {}));
        QVERIFY(!result.texts);
        QVERIFY(!result.error.isEmpty());

        SpeechEngineConfiguration unknown;
        unknown.modelVariant = u"tiny"_s;
        QVERIFY(!QCoro::waitFor(speech.createEngine(unknown)).engine);
        SpeechEngineConfiguration offline;
        offline.modelVariant = u"large-v3_turbo_954MB"_s;
        offline.download = false;
        const auto notDownloaded = QCoro::waitFor(speech.createEngine(offline));
        QVERIFY(!notDownloaded.engine);
        QVERIFY2(notDownloaded.error.contains(u"not downloaded"_s), qPrintable(notDownloaded.error));
    }
};

QTEST_GUILESS_MAIN(WhisperSpeechEngineTest)
#include "WhisperSpeechEngine.moc"
