// Seeded random damage to the inputs the application reads from outside: the ".env" text, the stored
// history, the stored session, WAV files, and the JSON answers of the backend clients. Every damaged input
// must give a value or a refusal: no crash, no hang, and what is accepted keeps its invariants.
//
// QUORVEL_FUZZ_INPUT picks the input ("dotenv", "history", "session", "wav", "answers"),
// QUORVEL_FUZZ_SECONDS the duration (default 10; 60 in the test suite) and QUORVEL_FUZZ_SEED the seed
// (default fixed; the seed in use is printed, so a failure can be run again). scripts/fuzz runs them all
// for a given time.
#include "core/Config.h"
#include "core/TranscriptionHistory.h"
#include "engine/WavReader.h"
#include "platform/WavFormat.h"
#include "platform/auth/AuthWire.h"
#include "services/BackendAPIService.h"
#include "services/BackendDictateService.h"
#include "services/DictationLogger.h"

#include "FakeHttpServer.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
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
        } else {
            feedAnswer(bytes);
        }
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
                                                                QDateTime::currentDateTimeUtc(), 1.5, u"haiku"_s}}),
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
