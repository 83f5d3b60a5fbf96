// Seeded random damage to the inputs the application reads from outside: the ".env" text, the stored
// history, the stored session, WAV files, the JSON answers of the backend clients, the Workbench's index,
// and the meeting list and meeting transcription answers. Every damaged input must give a value or a
// refusal: no crash, no hang, and what is accepted keeps its invariants.
//
// QUORVEL_FUZZ_INPUT picks the input ("dotenv", "history", "session", "wav", "answers", "workbench",
// "meetings", "transcription"),
// QUORVEL_FUZZ_SECONDS the duration (default 10; 60 in the test suite) and QUORVEL_FUZZ_SEED the seed
// (default fixed; the seed in use is printed, so a failure can be run again). scripts/fuzz runs them all
// for a given time.
#include "core/Config.h"
#include "core/TranscriptionHistory.h"
#include "engine/audio/WavReader.h"
#include "meetings/MeetingLogger.h"
#include "meetings/MeetingTranscriptionService.h"
#include "platform/audio/WavFormat.h"
#include "platform/auth/AuthWire.h"
#include "services/BackendAPIService.h"
#include "services/BackendDictateService.h"
#include "services/DictationLogger.h"
#include "workbench/WorkbenchStore.h"

#include "FakeHttpServer.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Byte-level damage to a valid sample, with the tokens that trip parsers mixed in.
class Mutator
{
public:
    Mutator(QList<QByteArray> samples, std::uint64_t seed)
        : m_samples(std::move(samples))
        , m_random(seed)
    {
    }

    QByteArray next()
    {
        QByteArray bytes = m_samples[qsizetype(pick(quint64(m_samples.size())))];
        const int mutations = 1 + int(pick(6));
        for (int m = 0; m < mutations; ++m) {
            const qsizetype at = bytes.isEmpty() ? 0 : qsizetype(pick(quint64(bytes.size())));
            switch (pick(7)) {
            case 0:
                if (!bytes.isEmpty())
                    bytes[at] = char(bytes[at] ^ char(1 + pick(255)));
                break;
            case 1:
                bytes.truncate(at);
                break;
            case 2:
                bytes.remove(at, qsizetype(1 + pick(8)));
                break;
            case 3:
                bytes.insert(at, kTokens[pick(std::size(kTokens))]);
                break;
            case 4:
                bytes.insert(at, QByteArray(qsizetype(1 + pick(64)), char(pick(256))));
                break;
            case 5: { // a range repeated, or nested deeply
                const qsizetype length = qsizetype(pick(quint64(bytes.size() - at) + 1));
                bytes.insert(at, bytes.mid(at, length).repeated(int(1 + pick(4))));
                break;
            }
            default:
                if (pick(8) == 0)
                    bytes.insert(at, QByteArray(qsizetype(pick(3000)), '['));
                break;
            }
        }
        return bytes;
    }

private:
    quint64 pick(quint64 n) { return n == 0 ? 0 : m_random() % n; }

    static constexpr const char *kTokens[] = {"\"", "\\", "\\u0000", "\\ud800", "null", "true", "{}", "[]", "1e309",
                                              "-0", "9223372036854775808", "-1", "0.5", "NaN", "=", "\n", "\r\n",
                                              "#", "\xff\xfe", "\xc3\x28", "\xef\xbb\xbf", "RIFF", "data", "fmt "};
    QList<QByteArray> m_samples;
    std::mt19937_64 m_random;
};

// A Workbench recording with every kind of field filled.
WorkbenchRecordingData workbenchRecording()
{
    WorkbenchRecordingData recording;
    recording.id = QUuid::createUuid();
    recording.audioPath = u"/nonexistent/Workbench/audio/"_s + uuidString(recording.id) + u".wav"_s;
    recording.createdAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    recording.durationSeconds = 3.25;
    recording.appContextName = u"Mousepad"_s;
    recording.appContextCategory = u"editor"_s;
    STTResult stt;
    stt.id = QUuid::createUuid();
    stt.modelId = u"local-large"_s;
    stt.modelName = u"Whisper \"large\""_s;
    stt.modelType = u"local"_s;
    stt.rawText = u"hello\tworld\n"_s;
    stt.latencySeconds = 0.1;
    stt.rating = ResultRating::up;
    recording.sttResults = {stt};
    WorkbenchCleanupResult cleanup;
    cleanup.id = QUuid::createUuid();
    cleanup.cleanupMode = u"standard"_s;
    cleanup.inputSTTModelId = stt.modelId;
    cleanup.cleanedText = u"Hello world."_s;
    cleanup.costUSD = 0.0004;
    cleanup.error = u"late"_s;
    recording.cleanupResults = {cleanup};
    recording.bestSTTModelId = stt.modelId;
    recording.bestCleanupId = cleanup.id;
    recording.notes = u"n\u00f6tes"_s;
    recording.tags = {u"a"_s, u"b c"_s};
    return recording;
}

QByteArray wav(int rate, int channels, int bits, int frames)
{
    return pcmWavHeader(rate, channels, bits, quint32(frames * channels * bits / 8))
        + QByteArray(frames * channels * bits / 8, '\x11');
}

} // namespace

class InputFuzz : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_peer;
    QByteArray m_answer; // what the peer sends next

    // One damaged input of the chosen kind, checked.
    void feed(const QString &input, const QByteArray &bytes)
    {
        if (input == u"dotenv"_s) {
            const auto table = parseDotEnv(QString::fromUtf8(bytes));
            for (auto it = table.cbegin(); it != table.cend(); ++it)
                QVERIFY(!it.key().isEmpty() && !it.value().isEmpty() && !it.key().contains(u'\n'));
        } else if (input == u"history"_s) {
            const auto items = TranscriptionHistory::decode(bytes);
            if (items) {
                for (const Transcription &item : *items)
                    QVERIFY(item.timestamp.isValid());
                // What was read is stored and read back the same (the input is printed, to be run again).
                QVERIFY2(TranscriptionHistory::decode(TranscriptionHistory::encode(*items)) == items,
                         bytes.toPercentEncoding().constData());
            }
        } else if (input == u"session"_s) {
            if (const auto session = authSessionFromStoredBytes(bytes)) {
                QVERIFY(!session->refreshToken.isEmpty());
                // What was read is stored and read back, expiry and all (Qt's parser may spell a damaged
                // escape in a string differently the second time; the times must not drift).
                const auto again = authSessionFromStoredBytes(storedAuthSessionBytes(*session));
                QVERIFY2(again && again->expiresAt == session->expiresAt, bytes.toPercentEncoding().constData());
            }
        } else if (input == u"wav"_s) {
            if (const auto parsed = parsePcmWav(bytes)) {
                QVERIFY(parsed->samples.size() <= bytes.size());
                const int frameBytes = parsed->format.channelCount * bytesPerSample(parsed->format.sampleFormat);
                QVERIFY(frameBytes > 0 && parsed->samples.size() % frameBytes == 0);
            }
            const auto decoded = quorvel::engine::readWavBytes(std::as_bytes(std::span(bytes.constData(), size_t(bytes.size()))));
            if (decoded.ok()) {
                for (const float sample : decoded.value())
                    QVERIFY(std::isfinite(sample));
            }
        } else if (input == u"workbench"_s) {
            feedIndex(bytes);
        } else if (input == u"meetings"_s) {
            const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
            for (const MeetingRecord &meeting : MeetingLogger::decodeMeetings(bytes, now)) {
                QVERIFY(meeting.startedAt.isValid());
                QVERIFY(!meeting.durationText().isEmpty());
                (void)meeting.displayTitle();
            }
        } else if (input == u"transcription"_s) {
            if (const auto result = MeetingTranscriptionService::parseAnswer(bytes, u"groq"_s, 1.5)) {
                QCOMPARE(result->provider, u"groq"_s);
                QVERIFY(std::isfinite(result->audioDurationS));
                // The segments go on to the meeting log as rows.
                const QJsonArray rows = MeetingLogger::segmentRows(u"meeting"_s, u"user"_s, result->segments);
                QVERIFY(rows.size() <= result->segments.size());
            }
        } else {
            feedAnswer(bytes);
        }
    }

    // The Workbench's index: what is read is written and read back, and from then on stays the same
    // (the first write may spell a damaged string differently, and takes only the file name of a path).
    void feedIndex(const QByteArray &bytes)
    {
        const QString audioFolder = u"/nonexistent/Workbench/audio"_s;
        const auto recordings = WorkbenchStore::decodeIndex(bytes, audioFolder);
        if (!recordings)
            return;
        for (const WorkbenchRecordingData &recording : *recordings)
            QVERIFY(!recording.id.isNull() && recording.createdAt.isValid());
        const QByteArray written = WorkbenchStore::encodeIndex(*recordings);
        const auto again = WorkbenchStore::decodeIndex(written, audioFolder);
        QVERIFY2(again && again->size() == recordings->size(), bytes.toPercentEncoding().constData());
        for (qsizetype i = 0; i < again->size(); ++i) {
            QVERIFY2(again->at(i).id == recordings->at(i).id && again->at(i).createdAt == recordings->at(i).createdAt,
                     bytes.toPercentEncoding().constData());
        }
        QVERIFY2(WorkbenchStore::encodeIndex(*again) == written, bytes.toPercentEncoding().constData());
    }

    // The backend clients' answers: the decoders directly, and whole calls against a peer that sends them.
    void feedAnswer(const QByteArray &bytes)
    {
        (void)DictationLogger::decodeDictationLogs(bytes);
        (void)authErrorFromResponse(400, bytes);
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        (void)authSessionFromTokenResponse(object, QDateTime::currentDateTimeUtc());
        (void)authSignUpFromResponse(object, QDateTime::currentDateTimeUtc());
        m_answer = bytes;
        BackendAPIService api;
        if (const auto balance = QCoro::waitFor(api.fetchBalance(u"token"_s)))
            QVERIFY(std::isfinite(balance->dollars));
        BackendDictateService dictate;
        (void)QCoro::waitFor(dictate.reportUsage(u"groq"_s, std::nullopt, 1.0, 1, 1, std::nullopt, std::nullopt,
                                                 std::nullopt, u"token"_s));
    }

    QList<QByteArray> samples(const QString &input) const
    {
        if (input == u"dotenv"_s)
            return {"SUPABASE_URL=https://x.supabase.co\n# note\nKEY = value # not a comment\n==A=B\n"};
        if (input == u"history"_s)
            return {TranscriptionHistory::encode({Transcription{QUuid::createUuid(), u"raw"_s, u"Clean."_s,
                                                                QDateTime::currentDateTimeUtc(), 1.5, u"haiku"_s, std::nullopt}}),
                    R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1,"durationSeconds":2,"text":"old"}])"};
        if (input == u"session"_s) {
            AuthSession session;
            session.accessToken = u"a.b.c"_s;
            session.refreshToken = u"refresh-1234"_s;
            session.expiresAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
            session.userId = u"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"_s;
            session.email = u"ann@example.com"_s;
            return {storedAuthSessionBytes(session)};
        }
        if (input == u"wav"_s)
            return {wav(16000, 1, 16, 64), wav(48000, 2, 32, 16), wav(44100, 2, 8, 32)};
        if (input == u"workbench"_s)
            return {WorkbenchStore::encodeIndex({workbenchRecording()}),
                    R"([{"id":"not-a-uuid","createdAt":"2026-03-01T10:00:00+01:00","durationSeconds":2.5,)"
                    R"("audioFilename":"old.wav","sttResults":[],"cleanupResults":[],"notes":"","tags":[]}])"};
        if (input == u"meetings"_s)
            return {R"([{"id":"m1","title":"Weekly","status":"completed","started_at":"2026-03-01T14:05:09Z",)"
                    R"("duration_s":3725.5,"transcript_text":"Hello.","audio_url":"https://x/a.m4a",)"
                    R"("stt_provider":"groq","transcription_ms":4100},)"
                    R"({"id":"m2","title":null,"status":"pending_transcript","started_at":"2026-03-01T14:05:09+02:00",)"
                    R"("duration_s":59,"transcript_text":null,"audio_url":null,"stt_provider":null,"transcription_ms":null}])"};
        if (input == u"transcription"_s)
            return {R"({"transcript_text":"Hello. Hi.","speakers":["A","B"],"audio_duration_s":62.5,"transcription_ms":4100,)"
                    R"("segments":[{"speaker":"A","text":"Hello.","start_ms":0,"end_ms":1200,"segment_index":0},)"
                    R"({"speaker":"B","text":"Hi.","start_ms":1300,"segment_index":1}]})"};
        return {R"({"balance_units":5,"balance_dollars":0.05,"cost_units":1,"stt_cost_units":1,"cleanup_cost_units":0})",
                R"([{"id":"x","raw_text":"r","cleanup_level":"standard","created_at":"2024-01-01T00:00:00Z"}])",
                R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"u","email":"e"}})",
                R"({"code":"bad","message":"no","error_description":"x"})"};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        m_peer.emplace();
        const auto answer = [this](const FakeHttpServer::Request &) {
            FakeHttpServer::Response response;
            response.body = m_answer;
            return response;
        };
        m_peer->route(u"GET"_s, u"/balance"_s, answer);
        m_peer->route(u"POST"_s, u"/report-usage"_s, answer);
        qputenv("BACKEND_URL_PRODUCTION", m_peer->baseUrlString().toUtf8());
        // Each damaged answer is a refused call with its line in the log: hundreds of thousands of them would
        // bury the run's own lines (QtTest stops printing past its limit, the count line included).
        QLoggingCategory::setFilterRules(u"com.quorvel.app.BackendAPI=false\ncom.quorvel.app.BackendDictate=false"_s);
    }

    void damagedInputsAreReadOrRefused()
    {
        const QString input = qEnvironmentVariable("QUORVEL_FUZZ_INPUT", u"dotenv"_s);
        const int seconds = qEnvironmentVariableIsSet("QUORVEL_FUZZ_SECONDS")
            ? qEnvironmentVariableIntValue("QUORVEL_FUZZ_SECONDS") : 10;
        const quint64 seed = qEnvironmentVariableIsSet("QUORVEL_FUZZ_SEED")
            ? qEnvironmentVariable("QUORVEL_FUZZ_SEED").toULongLong() : 20261212;
        qInfo("input %s, seed %llu, %d s", qPrintable(input), seed, seconds);

        Mutator mutator(samples(input), seed);
        int runs = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < qint64(seconds) * 1000) {
            feed(input, mutator.next());
            if (QTest::currentTestFailed())
                return;
            ++runs;
        }
        qInfo("%d damaged inputs", runs);
        QVERIFY(runs > 10);
    }
};

QTEST_GUILESS_MAIN(InputFuzz)
#include "InputFuzz.moc"
