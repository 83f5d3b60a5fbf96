#include "platform/whisper/ModelDownloader.h"
#include "platform/whisper/WhisperSpeechEngine.h"
#include "TestModels.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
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

    static QString dataFile(const QString &name) { return qEnvironmentVariable("QUORVEL_TEST_DATA") + u'/' + name; }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        m_modelPath = m_env->path(u"toy.bin"_s);
        const std::optional<QString> failed = writeTestModel(quorvel::tools::ModelShape::toy(), m_modelPath);
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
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

    // The variant table is the engine's to be given: a mirror's file is fetched, reported and loaded, and a
    // failed fetch names the file, its address and where it belongs.
    void createsFromAGivenSourceAndSaysWhereTheFileBelongs()
    {
        QFile model(m_modelPath);
        QVERIFY(model.open(QIODevice::ReadOnly));
        const QByteArray bytes = model.readAll();
        const ModelSource source{u"ggml-toy.bin"_s, bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()};
        const auto table = [source](const QString &variant) -> std::optional<ModelSource> {
            return variant == u"toy" ? std::optional(source) : std::nullopt;
        };
        SpeechEngineConfiguration configuration;
        configuration.modelVariant = u"toy"_s;
        QList<std::pair<qint64, qint64>> progress;
        configuration.downloadProgress = [&](qint64 received, qint64 total) { progress.append({received, total}); };

        ModelDownloader offline(FakeHttpServer::refusingUrl(), m_env->path(u"cache"_s));
        WhisperSpeechEngine unreachable(&offline, 1, table);
        const auto failed = QCoro::waitFor(unreachable.createEngine(configuration));
        QVERIFY(!failed.engine);
        QVERIFY(failed.model);
        QCOMPARE(failed.model->fileName, u"ggml-toy.bin"_s);
        QCOMPARE(failed.model->sourceUrl, offline.fileUrl(source));
        QCOMPARE(failed.model->localPath, m_env->path(u"cache/ggml-toy.bin"_s));

        FakeHttpServer mirror;
        FakeHttpServer::Response file;
        file.contentType = u"application/octet-stream"_s;
        file.body = bytes;
        mirror.route(u"GET"_s, u"/mirror/ggml-toy.bin"_s, file);
        ModelDownloader downloader(QUrl(mirror.baseUrlString() + u"/mirror"_s), m_env->path(u"cache"_s));
        WhisperSpeechEngine speech(&downloader, 1, table);
        progress.clear();
        LogCapture log;
        const auto creation = QCoro::waitFor(speech.createEngine(configuration));
        QVERIFY2(creation.engine, qPrintable(creation.error));
        QCOMPARE(creation.model->localPath, m_env->path(u"cache/ggml-toy.bin"_s));
        // The variant's name alone would not say which file was loaded, nor how large it is.
        const QString named = u"Speech model toy: the file "_s + m_env->path(u"cache/ggml-toy.bin"_s) + u" ("_s;
        QVERIFY2(log.texts().filter(named).size() == 1, qPrintable(log.texts().join(u'\n')));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.constLast(), std::make_pair(qint64(bytes.size()), qint64(bytes.size())));
    }
};

QTEST_GUILESS_MAIN(WhisperSpeechEngineTest)
#include "WhisperSpeechEngine.moc"
