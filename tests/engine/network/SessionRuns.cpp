// Whole transcriptions on a toy random-weight model: audio input, concurrency, cancellation, bad input.
#include "tests/engine/EngineTestSupport.h"

#include "engine/network/TextDecoder.h"

#include "engine/audio/WavReader.h"

#include <cmath>
#include <thread>

using namespace quorvel::engine;
using namespace quorvel::engine::testing;
namespace tools = quorvel::tools;

Q_DECLARE_METATYPE(quorvel::engine::ErrorCode)

namespace {

QByteArray wav(int channels, int rate, int bits, int format, const QByteArray &samples, const QByteArray &extraChunk = {},
               qint64 dataLengthOverride = -1)
{
    auto u16 = [](int v) -> QByteArray { return QByteArray(1, static_cast<char>(v & 0xff)) + QByteArray(1, static_cast<char>((v >> 8) & 0xff)); };
    auto u32 = [&](qint64 v) -> QByteArray { return u16(static_cast<int>(v & 0xffff)) + u16(static_cast<int>((v >> 16) & 0xffff)); };
    QByteArray fmt = u16(format) + u16(channels) + u32(rate) + u32(qint64{rate} * channels * bits / 8) + u16(channels * bits / 8) + u16(bits);
    QByteArray body = "WAVE" + QByteArray("fmt ") + u32(fmt.size()) + fmt + extraChunk + QByteArray("data")
                      + u32(dataLengthOverride >= 0 ? dataLengthOverride : samples.size()) + samples;
    return "RIFF" + u32(body.size()) + body;
}

QByteArray pcm(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values) {
        bytes.append(static_cast<char>(v & 0xff));
        bytes.append(static_cast<char>((v >> 8) & 0xff));
    }
    return bytes;
}

DecodeOptions quickOptions()
{
    DecodeOptions options;
    options.maxFallbacks = 0;
    options.sampleLength = 24;
    return options;
}

} // namespace

class SessionRuns : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<const Model> m_model;
    std::vector<float> m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        QTemporaryDir dir;
        tools::ModelShape shape = tools::ModelShape::toy();
        shape.weightScale = 0.1f;
        auto model = loadModel(writeBytes(dir, u"toy.bin"_qs, modelBytes(shape)));
        QVERIFY(model.ok());
        m_model = model.value();
        auto speech = readWavFile(testData() / "speech-en-11s.wav");
        QVERIFY(speech.ok());
        m_speech = std::move(speech).value();
        QCOMPARE(m_speech.size(), std::size_t{11 * 16000});
    }

    void transcribesAWavFileWithDefaultOptions()
    {
        Session session(m_model, 4);
        const auto transcript = session.transcribeFile(testData() / "speech-en-11s.wav");
        QVERIFY2(transcript.ok(), transcript.ok() ? "" : transcript.error().message.c_str());
        QVERIFY(transcript->timings.windows >= 1);
        double previousStart = -1.0;
        for (const auto &segment : transcript->segments) {
            QVERIFY(segment.start >= previousStart);
            // Random weights put timestamps anywhere in the 30 s window: the times stop at the audio's end.
            QVERIFY(segment.end >= segment.start);
            QVERIFY(segment.end <= 11.0);
            QVERIFY(!segment.text.empty());
            QVERIFY(segment.text.find("<|") == std::string::npos);
            QVERIFY(segment.text.front() != ' ' && segment.text.back() != ' ');
            previousStart = segment.start;
        }
    }

    void tooLittleAudioGivesEmptyText_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addRow("none") << 0;
        QTest::addRow("less than a frame") << 100;
    }

    void tooLittleAudioGivesEmptyText()
    {
        QFETCH(int, samples);
        Session session(m_model, 2);
        const std::vector<float> audio(static_cast<std::size_t>(samples), 0.1f);
        const auto transcript = session.transcribe(audio, quickOptions());
        QVERIFY(transcript.ok());
        QVERIFY(transcript->segments.empty());
        QCOMPARE(transcript->text(), std::string());
    }

    void concurrentSessionsOnOneModelAgreeWithASerialRun()
    {
        const std::span<const float> input(m_speech.data(), 5 * 16000);
        Session serial(m_model, 2);
        const auto expected = serial.transcribe(input, quickOptions());
        QVERIFY(expected.ok());

        std::vector<Result<Transcript>> results(3, Result<Transcript>(Error{ErrorCode::Cancelled, {}}));
        {
            std::vector<std::jthread> threads;
            for (auto &result : results) {
                threads.emplace_back([&, input] {
                    Session session(m_model, 2);
                    result = session.transcribe(input, quickOptions());
                });
            }
        }
        for (const auto &result : results) {
            QVERIFY(result.ok());
            QCOMPARE(result->segments.size(), expected->segments.size());
            for (std::size_t i = 0; i < expected->segments.size(); ++i)
                QCOMPARE(result->segments[i].tokens, expected->segments[i].tokens);
        }
    }

    // The application keeps one session between dictations: nothing of a run, a longer one or one stopped
    // halfway, may reach the next.
    void aSessionKeptBetweenRunsAgreesWithAFreshOne()
    {
        const std::span<const float> shortInput(m_speech.data(), 5 * 16000);
        Session fresh(m_model, 2);
        const auto expected = fresh.transcribe(shortInput, quickOptions());
        QVERIFY(expected.ok());

        Session kept(m_model, 2);
        QVERIFY(kept.transcribe(m_speech, quickOptions()).ok());
        std::stop_source stop;
        std::jthread stopper([&stop] { stop.request_stop(); });
        (void)kept.transcribe(m_speech, quickOptions(), stop.get_token());   // stopped wherever the request lands
        stopper.join();
        for (int run = 0; run < 2; ++run) {
            const auto again = kept.transcribe(shortInput, quickOptions());
            QVERIFY(again.ok());
            QCOMPARE(again->segments.size(), expected->segments.size());
            for (std::size_t i = 0; i < expected->segments.size(); ++i)
                QCOMPARE(again->segments[i].tokens, expected->segments[i].tokens);
        }
    }

    void stopsWhenAsked()
    {
        Session session(m_model, 2);
        std::stop_source stop;
        stop.request_stop();
        const auto transcript = session.transcribe(m_speech, quickOptions(), stop.get_token());
        QVERIFY(!transcript.ok());
        QCOMPARE(transcript.error().code, ErrorCode::Cancelled);
    }

    void rejectsBadInput()
    {
        Session session(m_model, 2);
        std::vector<float> broken(16000, 0.0f);
        broken[500] = NAN;
        auto transcript = session.transcribe(broken, quickOptions());
        QVERIFY(!transcript.ok());
        QCOMPARE(transcript.error().code, ErrorCode::BadAudio);

        DecodeOptions german = quickOptions();
        german.language = "de";
        QVERIFY(session.transcribe(m_speech, german).ok());   // a multilingual model knows German
        DecodeOptions unknown = quickOptions();
        unknown.language = "klingon";
        transcript = session.transcribe(m_speech, unknown);
        QVERIFY(!transcript.ok());
        QCOMPARE(transcript.error().code, ErrorCode::BadOptions);

        const auto missing = session.transcribeFile("/nonexistent/recording.wav");
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().code, ErrorCode::BadAudio);
    }

    void decoderRefusesInputOutsideItsLimits_data()
    {
        QTest::addColumn<int>("fedBefore");
        QTest::addColumn<std::vector<int>>("tokens");
        const int vocabulary = 51865;
        const int context = tools::ModelShape::toy().textContext;
        QTest::newRow("negative id") << 0 << std::vector<int>{50258, -1};
        QTest::newRow("id past the vocabulary") << 0 << std::vector<int>{vocabulary};
        QTest::newRow("one token past the context") << context << std::vector<int>{220};
        QTest::newRow("a prompt running past the context") << context - 2 << std::vector<int>{220, 220, 220};
    }

    // A bad id used to be clamped into the vocabulary and a position past the context written past the cache.
    void decoderRefusesInputOutsideItsLimits()
    {
        QFETCH(int, fedBefore);
        QFETCH(std::vector<int>, tokens);
        Session session(m_model, 2);
        const auto &h = m_model->hyperparameters();
        std::vector<float> features(static_cast<std::size_t>(h.audioContext) * h.audioWidth, 0.1f);
        session.decoder().setAudio(features);
        std::vector<float> logits(static_cast<std::size_t>(h.vocabSize));
        const int row[] = {0};
        for (int i = 0; i < fedBefore; ++i) {
            const int token[] = {220};
            QVERIFY(session.decoder().feed(token, row, logits).ok());
        }
        const auto refused = session.decoder().feed(tokens, row, logits);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code, ErrorCode::BadOptions);
        QCOMPARE(session.decoder().cachedTokens(), fedBefore);
    }

    void readsWavFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("samples");   // -1: rejected
        QTest::addColumn<QString>("message");
        const QByteArray three = pcm({0, 16384, -32768});
        QTest::addRow("16-bit mono 16 kHz") << wav(1, 16000, 16, 1, three) << 3 << QString();
        QTest::addRow("odd chunk before data") << wav(1, 16000, 16, 1, three, "LIST" + QByteArray("\x03\0\0\0abc\0", 8)) << 3 << QString();
        QTest::addRow("empty data") << wav(1, 16000, 16, 1, {}) << 0 << QString();
        QTest::addRow("stereo") << wav(2, 16000, 16, 1, three + pcm({1})) << -1 << u"2 channels"_qs;
        QTest::addRow("44.1 kHz") << wav(1, 44100, 16, 1, three) << -1 << u"44100 Hz"_qs;
        QTest::addRow("8-bit") << wav(1, 16000, 8, 1, "abc") << -1 << u"16-bit PCM"_qs;
        QTest::addRow("float samples") << wav(1, 16000, 32, 3, QByteArray(12, '\0')) << -1 << u"16-bit PCM"_qs;
        QTest::addRow("data longer than file") << wav(1, 16000, 16, 1, three, {}, 1000000) << -1 << u"data chunk is truncated"_qs;
        QTest::addRow("huge chunk length") << wav(1, 16000, 16, 1, three, "junk" + QByteArray("\xff\xff\xff\xff", 4)) << -1
                                           << u"past the end"_qs;
        QTest::addRow("not RIFF") << QByteArray("RIFX0000WAVE") << -1 << u"not a RIFF/WAVE"_qs;
        QTest::addRow("too short") << QByteArray("RIFF") << -1 << u"not a RIFF/WAVE"_qs;
        QTest::addRow("no format chunk") << ("RIFF" + QByteArray("\x10\0\0\0", 4) + "WAVEdata" + QByteArray("\x02\0\0\0\0\0", 6)) << -1
                                         << u"data before the format"_qs;
        QTest::addRow("no data chunk") << wav(1, 16000, 16, 1, {}).left(36) << -1 << u"no data chunk"_qs;
    }

    void readsWavFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, samples);
        QFETCH(QString, message);
        const auto read = readWavBytes(std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
        if (samples < 0) {
            QVERIFY(!read.ok());
            QCOMPARE(read.error().code, ErrorCode::BadAudio);
            QVERIFY2(QString::fromStdString(read.error().message).contains(message), read.error().message.c_str());
            return;
        }
        QVERIFY2(read.ok(), read.ok() ? "" : read.error().message.c_str());
        QCOMPARE(read->size(), static_cast<std::size_t>(samples));
        if (samples == 3)
            QCOMPARE(read.value(), (std::vector<float>{0.0f, 0.5f, -1.0f}));
    }
};

QTEST_GUILESS_MAIN(SessionRuns)
#include "SessionRuns.moc"
