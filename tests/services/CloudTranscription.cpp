#include "services/GroqTranscriptionService.h"
#include "services/OpenAITranscriptionService.h"

#include "FakeHttpServer.h"
#include "FakeProviderPeers.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <qcoro/qcorotask.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

enum class Provider { Groq, OpenAI };

// Half a second of a 440 Hz tone as 16 kHz mono 16-bit WAV.
QByteArray toneWav()
{
    constexpr int sampleRate = 16000;
    constexpr int samples = sampleRate / 2;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / sampleRate)), pcm.data() + 2 * i);
    QByteArray wav;
    auto u32 = [&wav](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto u16 = [&wav](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    wav.append("RIFF");
    u32(36 + quint32(pcm.size()));
    wav.append("WAVEfmt ");
    u32(16); u16(1); u16(1); u32(sampleRate); u32(sampleRate * 2); u16(2); u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    return wav + pcm;
}

} // namespace

class CloudTranscriptionTest : public QObject
{
    Q_OBJECT

private:
    // Answers that must arrive are given time to spare; only the time-out cases wait briefly.
    static constexpr auto kShortTimeout = 300ms;
    std::chrono::milliseconds m_timeout = 5s;
    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_peer;
    AppEnvironment m_appEnv;
    QString m_wavPath;

    // Transcribes with the chosen provider against the fake peer, with the key set.
    std::optional<TranscriptionResult> transcribe(Provider provider, const QString &wavPath, const QString &apiKey = u"key-123"_s)
    {
        if (provider == Provider::Groq) {
            GroqTranscriptionService service(m_appEnv, m_timeout);
            service.setApiKey(apiKey);
            return QCoro::waitFor(service.transcribe(wavPath));
        }
        OpenAITranscriptionService service(m_appEnv, m_timeout);
        service.setApiKey(apiKey);
        return QCoro::waitFor(service.transcribe(wavPath));
    }

    static QString path(Provider provider)
    {
        return provider == Provider::Groq ? kGroqTranscriptionsPath : kOpenAiTranscriptionsPath;
    }
    static QString category(Provider provider) { return provider == Provider::Groq ? u"GroqSTT"_s : u"OpenAISTT"_s; }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_peer.emplace();
        m_appEnv = AppEnvironment();
        m_timeout = 5s;
        m_appEnv.groqBaseUrl = m_peer->baseUrl();
        m_appEnv.openAiBaseUrl = m_peer->baseUrl();
        m_wavPath = m_env->writeFile(u"dictation_1700000000.wav"_s, toneWav());
    }

    void groqUploadsFlacWithItsFields()
    {
        m_peer->route(u"POST"_s, kGroqTranscriptionsPath, groqTranscription(u" Hello world."_s));
        LogCapture logs;
        const auto result = transcribe(Provider::Groq, m_wavPath);
        QVERIFY(result);
        QCOMPARE(result->text, u"Hello world."_s);

        const auto request = m_peer->requests(u"POST"_s, kGroqTranscriptionsPath).value(0);
        QCOMPARE(request.header(u"authorization"_s), u"Bearer key-123"_s);
        QVERIFY(request.header(u"content-type"_s).startsWith(u"multipart/form-data; boundary="_s));
        QCOMPARE(request.parts.size(), 4);
        QCOMPARE(request.parts.at(0).name, u"model"_s);
        QCOMPARE(request.parts.at(0).content, "whisper-large-v3-turbo");
        QCOMPARE(request.parts.at(1).name, u"response_format"_s);
        QCOMPARE(request.parts.at(1).content, "json");
        QCOMPARE(request.parts.at(2).name, u"language"_s);
        QCOMPARE(request.parts.at(2).content, "en");
        const auto &file = request.parts.at(3);
        QCOMPARE(file.name, u"file"_s);
        QCOMPARE(file.filename, u"audio.flac"_s);
        QCOMPARE(file.contentType, u"audio/flac"_s);
        QVERIFY(file.content.startsWith("fLaC"));
        // The recording itself stays; no FLAC copy is left beside it.
        QVERIFY(QFile::exists(m_wavPath));
        QVERIFY(!QFile::exists(m_env->path(u"dictation_1700000000.flac"_s)));
        QVERIFY(!logs.texts(u"GroqSTT"_s).filter(QRegularExpression(u"^Audio for Groq: \\d+KB \\(audio\\.flac, conversion: \\d+ms\\)$"_s)).isEmpty());
        QVERIFY(!logs.texts(u"GroqSTT"_s).filter(QRegularExpression(u"^\\[TIMING\\] Groq Whisper: \\d+\\.\\d\\ds — 12 chars$"_s)).isEmpty());
    }

    void groqFallsBackToTheWavBytes()
    {
        m_peer->route(u"POST"_s, kGroqTranscriptionsPath, groqTranscription(u"hello"_s));
        const QByteArray notAudio("RIFF....not really a wave file");
        const QString path = m_env->writeFile(u"broken.wav"_s, notAudio);
        const auto result = transcribe(Provider::Groq, path);
        QVERIFY(result);
        const auto file = m_peer->requests().value(0).parts.value(3);
        QCOMPARE(file.filename, u"audio.wav"_s);
        QCOMPARE(file.contentType, u"audio/wav"_s);
        QCOMPARE(file.content, notAudio);
    }

    void openAiUploadsTheWavWithItsPrompt()
    {
        m_peer->route(u"POST"_s, kOpenAiTranscriptionsPath, openAiTranscription(u"Hello world.\n"_s));
        LogCapture logs;
        const auto result = transcribe(Provider::OpenAI, m_wavPath);
        QVERIFY(result);
        QCOMPARE(result->text, u"Hello world."_s);
        QVERIFY(!result->error);

        const auto request = m_peer->requests(u"POST"_s, kOpenAiTranscriptionsPath).value(0);
        QCOMPARE(request.header(u"authorization"_s), u"Bearer key-123"_s);
        QStringList names;
        for (const auto &part : request.parts)
            names << part.name;
        QCOMPARE(names, (QStringList{u"model"_s, u"response_format"_s, u"language"_s, u"prompt"_s, u"file"_s}));
        QCOMPARE(request.parts.at(0).content, "gpt-4o-transcribe");
        QCOMPARE(request.parts.at(3).content, "Transcribe exactly what is said, word for word. Do not omit, summarize, "
                                              "or shorten any part of the speech.");
        QCOMPARE(request.parts.at(4).filename, u"audio.wav"_s);
        QCOMPARE(request.parts.at(4).contentType, u"audio/wav"_s);
        QCOMPARE(request.parts.at(4).content, toneWav());
        QVERIFY(logs.texts(u"OpenAISTT"_s).filter(u"Audio for"_s).isEmpty());
        QVERIFY(!logs.texts(u"OpenAISTT"_s).filter(QRegularExpression(u"^\\[TIMING\\] OpenAI gpt-4o-transcribe: \\d+\\.\\d\\ds — 12 chars$"_s)).isEmpty());
    }

    void answersBecomeResults_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<FakeHttpServer::Response>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: no error
        QTest::addColumn<QString>("errorLine");

        for (const Provider provider : {Provider::Groq, Provider::OpenAI}) {
            const char *name = provider == Provider::Groq ? "Groq" : "OpenAI";
            auto row = [&](const char *what) -> QTestData & { return QTest::addRow("%s: %s", name, what) << provider; };
            row("text trimmed") << openAiTranscription(u"  hello \n"_s) << u"hello"_s << QString() << QString();
            row("empty text is no error") << openAiTranscription(u" \n"_s) << QString() << QString() << QString();
            row("no text member") << rawResponse(200, R"({"x_groq":{"id":"req_1"}})") << QString() << u"Parse error"_s
                                  << u"Failed to parse %1 response"_s.arg(QLatin1String(name));
            row("not an object") << rawResponse(200, "[\"hello\"]") << QString() << u"Parse error"_s
                                 << u"Failed to parse %1 response"_s.arg(QLatin1String(name));
            row("plain text body") << rawResponse(200, "hello", u"text/plain"_s) << QString() << u"Parse error"_s
                                   << u"Failed to parse %1 response"_s.arg(QLatin1String(name));
            row("401 bad key") << openAiStyleError(401, u"invalid_request_error"_s, u"invalid_api_key"_s, u"Invalid API Key"_s)
                               << QString() << u"HTTP 401"_s
                               << u"%1 returned status 401: {\"error\":{\"code\":\"invalid_api_key\",\"message\":\"Invalid API Key\",\"type\":\"invalid_request_error\"}}"_s.arg(QLatin1String(name));
            row("500 with a body that is not UTF-8") << rawResponse(500, QByteArray("\xFF\xFE\x00", 3), u"text/plain"_s)
                                                     << QString() << u"HTTP 500"_s
                                                     << u"%1 returned status 500: no body"_s.arg(QLatin1String(name));
            auto slow = openAiTranscription(u"late"_s);
            slow.delay = 2s;
            row("time-out") << slow << QString() << u"The request timed out."_s
                            << u"%1 request failed: The request timed out."_s.arg(QLatin1String(name));
        }
    }

    void answersBecomeResults()
    {
        QFETCH(Provider, provider);
        QFETCH(FakeHttpServer::Response, answer);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QString, errorLine);
        m_peer->route(u"POST"_s, path(provider), answer);
        if (answer.delay > 0ms)
            m_timeout = kShortTimeout;
        LogCapture logs;
        QElapsedTimer clock;
        clock.start();
        const auto result = transcribe(provider, m_wavPath);
        QVERIFY(result);
        QCOMPARE(result->text, text);
        QCOMPARE(result->error.value_or(QString()), error);
        QVERIFY(result->latencySeconds > 0.0);
        QVERIFY(result->latencySeconds <= double(clock.nsecsElapsed()) / 1e9);
        if (!errorLine.isEmpty())
            QVERIFY2(logs.texts(category(provider)).contains(errorLine), qPrintable(logs.texts(category(provider)).join(u" | "_s)));
    }

    void unreachableServiceGivesItsDescription_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::newRow("Groq") << Provider::Groq;
        QTest::newRow("OpenAI") << Provider::OpenAI;
    }

    void unreachableServiceGivesItsDescription()
    {
        QFETCH(Provider, provider);
        m_appEnv.groqBaseUrl = FakeHttpServer::refusingUrl();
        m_appEnv.openAiBaseUrl = FakeHttpServer::refusingUrl();
        const auto result = transcribe(provider, m_wavPath);
        QVERIFY(result);
        QVERIFY(result->text.isEmpty());
        QVERIFY(result->error && !result->error->isEmpty());
    }

    void nothingIsSentWithoutKeyOrRecording_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("errorLine");
        QTest::newRow("Groq without key") << Provider::Groq << false << u"Groq API key not set"_s;
        QTest::newRow("Groq without recording") << Provider::Groq << true << u"Failed to read audio file"_s;
        QTest::newRow("OpenAI without key") << Provider::OpenAI << false << u"OpenAI API key not set"_s;
        QTest::newRow("OpenAI without recording") << Provider::OpenAI << true << u"Failed to read audio file"_s;
    }

    void nothingIsSentWithoutKeyOrRecording()
    {
        QFETCH(Provider, provider);
        QFETCH(bool, withKey);
        QFETCH(QString, errorLine);
        LogCapture logs;
        const QString recording = withKey ? m_env->path(u"missing.wav"_s) : m_wavPath;
        QVERIFY(!transcribe(provider, recording, withKey ? u"key-123"_s : QString()));
        QCOMPARE(m_peer->requestCount(), 0);
        QVERIFY(logs.texts(category(provider)).contains(errorLine));
        QVERIFY(!QFile::exists(m_env->path(u"dictation_1700000000.flac"_s)));
    }

    void readinessFollowsTheKeyOnlyWhenRefreshed()
    {
        GroqTranscriptionService groq(m_appEnv);
        OpenAITranscriptionService openAi(m_appEnv);
        for (TranscriptionProvider *provider : {static_cast<TranscriptionProvider *>(&groq),
                                                static_cast<TranscriptionProvider *>(&openAi)}) {
            QSignalSpy readySpy(provider, &TranscriptionProvider::isReadyChanged);
            QSignalSpy keySpy(provider, SIGNAL(apiKeyChanged()));
            provider->setProperty("apiKey", u"key"_s);
            provider->setProperty("apiKey", u"key"_s);
            QCOMPARE(keySpy.count(), 1);
            QVERIFY(!provider->isReady());
            QCoro::waitFor(provider == &groq ? groq.refreshReadiness() : openAi.refreshReadiness());
            QCoro::waitFor(provider == &groq ? groq.refreshReadiness() : openAi.refreshReadiness());
            QVERIFY(provider->isReady());
            QCOMPARE(readySpy.count(), 1);
            provider->setProperty("apiKey", QString());
            QCoro::waitFor(provider == &groq ? groq.refreshReadiness() : openAi.refreshReadiness());
            QVERIFY(!provider->isReady());
        }
    }
};

QTEST_GUILESS_MAIN(CloudTranscriptionTest)
#include "CloudTranscription.moc"
