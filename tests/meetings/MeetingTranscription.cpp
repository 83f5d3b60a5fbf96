// The meeting transcription client against a loopback peer: the request exactly as sent, the answer read by
// key, and every way it fails.
#include "meetings/MeetingTranscriptionService.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QUuid>
#include <QJsonDocument>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using Outcome = MeetingTranscriptionService::Outcome;
using Kind = MeetingTranscriptionError::Kind;

class MeetingTranscriptionTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_environment;
    std::optional<FakeHttpServer> m_peer;
    QString m_audioPath;
    const QByteArray m_audio = QByteArray("\x00\x00\x00\x20" "ftypM4A \r\n--not-a-boundary\r\n", 33);

    Outcome transcribe(const QString &audioPath)
    {
        MeetingTranscriptionService service;
        return QCoro::waitFor(service.transcribeMeeting(audioPath, u"token-abc"_s, u"assemblyai"_s));
    }

    void answer(int status, const QByteArray &body)
    {
        m_peer->route(u"POST"_s, u"/meeting-transcribe"_s, FakeHttpServer::Response{status, body, u"application/json"_s, {}, {}});
    }

private Q_SLOTS:
    void init()
    {
        m_environment.emplace();
        m_peer.emplace();
        qputenv("BACKEND_URL_PRODUCTION", m_peer->baseUrlString().toUtf8());
        m_audioPath = (QDir().mkpath(m_environment->path(u"Meetings/ID"_s)), m_environment->writeFile(u"Meetings/ID/recording.m4a"_s, m_audio));
    }

    void cleanup()
    {
        m_peer.reset();
        m_environment.reset();
    }

    void sendsTheRecordingAndTheProviderAsOneForm()
    {
        answer(200, R"({"transcript_text":"Hello.","speakers":["A"],"segments":[]})");
        QVERIFY(transcribe(m_audioPath).result);
        const QList<FakeHttpServer::Request> sent = m_peer->requests(u"POST"_s, u"/meeting-transcribe"_s);
        QCOMPARE(sent.size(), 1);
        const FakeHttpServer::Request &request = sent.first();
        QCOMPARE(request.header(u"authorization"_s), u"Bearer token-abc"_s);
        const QString contentType = request.header(u"content-type"_s);
        QVERIFY(contentType.startsWith(u"multipart/form-data; boundary="_s));
        const QByteArray boundary = contentType.mid(30).toUtf8();
        QVERIFY(!QUuid::fromString(QString::fromUtf8(boundary)).isNull());
        const QByteArray expected = "--" + boundary + "\r\n"
                                    "Content-Disposition: form-data; name=\"audio\"; filename=\"recording.m4a\"\r\n"
                                    "Content-Type: audio/mp4\r\n\r\n"
                                    + m_audio + "\r\n"
                                    "--" + boundary + "\r\n"
                                    "Content-Disposition: form-data; name=\"provider\"\r\n\r\n"
                                    "assemblyai\r\n"
                                    "--" + boundary + "--\r\n";
        QCOMPARE(request.body, expected);
    }

    void readsTheAnswerByKey_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<int>("segments");
        QTest::addColumn<QStringList>("speakers");
        QTest::addColumn<double>("duration");
        QTest::addColumn<qint64>("transcriptionMs"); // -1: the measured request time
        QTest::newRow("every key")
            << QByteArray(R"({"transcript_text":"A: Hi. B: Hello.","segments":[{"speaker":"A","start_ms":0},)"
                          R"({"speaker":"B","start_ms":900}],"speakers":["A","B"],"audio_duration_s":12.5,)"
                          R"("transcription_ms":1234.0})")
            << u"A: Hi. B: Hello."_s << 2 << QStringList{u"A"_s, u"B"_s} << 12.5 << qint64(1234);
        QTest::newRow("an empty object") << QByteArray("{}") << QString() << 0 << QStringList() << 0.0 << qint64(-1);
        QTest::newRow("a fractional time is replaced by the measured one")
            << QByteArray(R"({"transcription_ms":1234.5})") << QString() << 0 << QStringList() << 0.0 << qint64(-1);
        QTest::newRow("values of other types count as missing")
            << QByteArray(R"({"transcript_text":7,"segments":[{"speaker":"A"},3],"speakers":["A",null],)"
                          R"("audio_duration_s":"12","transcription_ms":"5"})")
            << QString() << 0 << QStringList() << 0.0 << qint64(-1);
    }

    void readsTheAnswerByKey()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, transcript);
        QFETCH(int, segments);
        QFETCH(QStringList, speakers);
        QFETCH(double, duration);
        QFETCH(qint64, transcriptionMs);
        answer(200, body);
        const Outcome outcome = transcribe(m_audioPath);
        QVERIFY(outcome.result);
        QCOMPARE(outcome.result->provider, u"assemblyai"_s);
        QCOMPARE(outcome.result->transcriptText, transcript);
        QCOMPARE(outcome.result->segments.size(), segments);
        QCOMPARE(outcome.result->speakers, speakers);
        QCOMPARE(outcome.result->audioDurationS, duration);
        if (transcriptionMs >= 0)
            QCOMPARE(outcome.result->transcriptionMs, transcriptionMs);
        else
            QVERIFY(outcome.result->transcriptionMs >= 0 && outcome.result->transcriptionMs < 60000);
    }

    void failuresCarryReadableTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("server error with its body") << 500 << QByteArray("upstream timed out") << int(Kind::serverError)
                                                   << u"Server error (500): upstream timed out"_s;
        QTest::newRow("empty body ends with the colon and a blank")
            << 500 << QByteArray() << int(Kind::serverError) << u"Server error (500): "_s;
        QTest::newRow("a body that is not UTF-8") << 502 << QByteArray("\xff\xfe\xfd") << int(Kind::serverError)
                                                  << u"Server error (502): no body"_s;
        QTest::newRow("201 is not 200") << 201 << QByteArray("{}") << int(Kind::serverError) << u"Server error (201): {}"_s;
        QTest::newRow("204 is not 200") << 204 << QByteArray() << int(Kind::serverError) << u"Server error (204): "_s;
        QTest::newRow("an array") << 200 << QByteArray("[]") << int(Kind::parseError)
                                  << u"Failed to parse transcription response"_s;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << int(Kind::parseError)
                                  << u"Failed to parse transcription response"_s;
    }

    void failuresCarryReadableTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, description);
        LogCapture log;
        answer(status, body);
        const Outcome outcome = transcribe(m_audioPath);
        QVERIFY(!outcome.result);
        QVERIFY(outcome.error);
        QCOMPARE(int(outcome.error->kind), kind);
        QCOMPARE(outcome.error->description(), description);
        if (kind == int(Kind::serverError))
            QVERIFY(log.contains(u"Meeting transcribe returned %1: "_s.arg(status)));
    }

    void missingRecordingSendsNothing()
    {
        const Outcome outcome = transcribe(m_environment->path(u"Meetings/none/recording.m4a"_s));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind, Kind::fileError);
        QVERIFY(!outcome.error->description().isEmpty());
        QCOMPARE(m_peer->requestCount(), 0);
    }

    void unreachableOrInvalidBackend()
    {
        qputenv("BACKEND_URL_PRODUCTION", FakeHttpServer::refusingUrl().toString().toUtf8());
        Outcome outcome = transcribe(m_audioPath);
        QCOMPARE(outcome.error->kind, Kind::transportError);
        QVERIFY(!outcome.error->description().isEmpty());

        qputenv("BACKEND_URL_PRODUCTION", "not a url");
        outcome = transcribe(m_audioPath);
        QCOMPARE(outcome.error->kind, Kind::invalidURL);
        QCOMPARE(outcome.error->description(), u"Invalid backend URL"_s);
    }
};

QTEST_GUILESS_MAIN(MeetingTranscriptionTest)
#include "MeetingTranscription.moc"
