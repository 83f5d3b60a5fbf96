// Window decoding on a scripted model: temperature fallback, thresholds, no-speech, special tokens, seeking.
#include "engine/network/Transcriber.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <map>

using namespace quorvel::engine;

namespace {

constexpr int kVocabularySize = 51865;
constexpr int kOne = 1000, kTwo = 1001, kThree = 1002, kFour = 1003, kFive = 1004, kHello = 1010, kWorld = 1011, kLa = 1020;

Vocabulary scriptVocabulary()
{
    std::vector<std::string> stored(50257);
    stored[kOne] = " one";
    stored[kTwo] = " two";
    stored[kThree] = " three";
    stored[kFour] = " four";
    stored[kFive] = " five";
    stored[kHello] = " Hello";
    stored[kWorld] = " world";
    stored[kLa] = " la";
    return Vocabulary(std::move(stored), kVocabularySize);
}

// What the model "says" in one attempt at one window.
struct Script {
    std::vector<int> tokens;        // end-of-text follows
    float confidence = 20.0f;       // logit of the scripted token; every other text token has 0
    float firstConfidence = NAN;    // of the first token, when it differs
    float noSpeechLogit = 0.0f;     // at the start-of-transcript position; 0 ≈ no-speech probability 2e-5
};

// Scripts are chosen by the window's first mel frame (the tests write the frame number into mel band 0)
// and by the attempt within the window.
class ScriptedModel final : public WindowModel {
public:
    using Chooser = std::function<Script(int seekFrame, int attempt)>;
    explicit ScriptedModel(Chooser chooser) : m_vocabulary(scriptVocabulary()), m_chooser(std::move(chooser)) {}

    const Vocabulary &vocabulary() const override { return m_vocabulary; }
    int textContext() const override { return 448; }
    int windowFrames() const override { return 3000; }
    bool beginWindow(std::span<const float> mel, std::stop_token) override
    {
        m_seek = static_cast<int>(mel[0]);
        seeks.push_back(m_seek);
        m_attempt = -1;
        return true;
    }
    void clearTokens() override
    {
        ++m_attempt;
        m_script = m_chooser(m_seek, m_attempt);
        m_fed = 0;
    }
    Result<void> feed(std::span<const int> tokens, std::span<const int> rows, std::span<float> logits) override
    {
        const auto &special = m_vocabulary.special();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            float *row = logits.data() + r * kVocabularySize;
            const int position = m_fed + rows[r];
            if (position == 0 && tokens.size() > 1) {
                std::fill(row, row + kVocabularySize, 0.0f);
                row[special.noSpeech] = m_script.noSpeechLogit;
                continue;
            }
            const int step = position - 2;   // prompt: start-of-transcript, language, task
            const auto index = static_cast<std::size_t>(step);
            const int target = index < m_script.tokens.size() ? m_script.tokens[index] : special.endOfText;
            const bool unsureStart = step == 0 && !std::isnan(m_script.firstConfidence);
            for (int i = 0; i < kVocabularySize; ++i)
                row[i] = i < special.endOfText || (unsureStart && i >= special.timestampBegin) ? 0.0f : -30.0f;
            row[target] = unsureStart ? m_script.firstConfidence : m_script.confidence;
        }
        m_fed += static_cast<int>(tokens.size());
        return {};
    }

    std::vector<int> seeks;

private:
    Vocabulary m_vocabulary;
    Chooser m_chooser;
    Script m_script;
    int m_seek = 0;
    int m_attempt = 0;
    int m_fed = 0;
};

int ts(double seconds)
{
    return scriptVocabulary().special().timestampBegin + static_cast<int>(std::lround(seconds / 0.02));
}

// A spectrogram of `seconds` of content plus 30 s of padding; band 0 holds each frame's number.
MelSpectrogram numberedMel(double seconds)
{
    MelSpectrogram mel;
    mel.bins = 2;
    mel.frames = static_cast<int>(std::lround(seconds * 100)) + 3000;
    mel.values.assign(static_cast<std::size_t>(mel.bins * mel.frames), 0.0f);
    for (int t = 0; t < mel.frames; ++t)
        mel.values[static_cast<std::size_t>(t)] = static_cast<float>(t);
    return mel;
}

Transcript run(ScriptedModel &model, double seconds, DecodeOptions options = {})
{
    Transcriber transcriber(model, options);
    const auto mel = numberedMel(seconds);
    auto result = transcriber.run(mel, static_cast<int>(std::lround(seconds * 100)));
    if (!result)
        qFatal("%s", result.error().message.c_str());
    return std::move(result).value();
}

const Script kHelloWorld{{ts(0), kHello, kWorld, ts(2)}};

} // namespace

class DecodingRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fallsBackWhenAThresholdIsCrossed_data()
    {
        QTest::addColumn<int>("failing");   // which threshold the first attempt crosses
        QTest::addRow("average log-probability") << 0;
        QTest::addRow("compression ratio") << 1;
        QTest::addRow("first-token log-probability") << 2;
    }

    void fallsBackWhenAThresholdIsCrossed()
    {
        QFETCH(int, failing);
        Script bad;
        if (failing == 0) {
            bad = Script{{ts(0), kOne, kTwo, ts(2)}, 3.0f};   // every token about −7.8
        } else if (failing == 1) {
            bad.tokens.push_back(ts(0));
            bad.tokens.insert(bad.tokens.end(), 60, kLa);   // "la la la …": compresses far better than speech
            bad.tokens.push_back(ts(20));
        } else {
            bad = Script{{ts(0), kOne, kTwo, kThree, kFour, kFive, kOne, kTwo, kThree, kFour, kFive, ts(4)}};
            bad.firstConfidence = 3.0f;   // the first timestamp about −4.3 among its rivals, the average above −1
        }
        ScriptedModel model([&](int, int attempt) { return attempt == 0 ? bad : kHelloWorld; });
        const Transcript transcript = run(model, 5.0);
        QCOMPARE(transcript.text(), std::string("Hello world"));
        QCOMPARE(transcript.timings.fallbacks, 1);
        QCOMPARE(transcript.segments.size(), std::size_t{1});
        QCOMPARE(transcript.segments[0].temperature, 0.2f);
    }

    void keepsTheLastAttemptWhenEveryTemperatureFails()
    {
        ScriptedModel model([](int, int attempt) {
            return Script{{ts(0), attempt == 5 ? kFive : kOne, ts(1)}, 3.0f};
        });
        const Transcript transcript = run(model, 5.0);
        QCOMPARE(transcript.timings.fallbacks, 5);
        QCOMPARE(transcript.text(), std::string("five"));
        QVERIFY(std::fabs(transcript.segments[0].temperature - 1.0f) < 1e-5f);
    }

    void confidentFirstAttemptNeedsNoFallback()
    {
        ScriptedModel model([](int, int) { return kHelloWorld; });
        const Transcript transcript = run(model, 5.0);
        QCOMPARE(transcript.timings.fallbacks, 0);
        QCOMPARE(transcript.segments[0].start, 0.0);
        QCOMPARE(transcript.segments[0].end, 2.0);
    }

    // The benchmarks' fixed-length decoding: a window that would end after two words and fall back (unsure,
    // likely silence) decodes the asked number of tokens at once instead.
    void fixedTokenCountDecodesPastTheEndWithoutFallback()
    {
        ScriptedModel model([&](int, int) { return Script{{ts(0), kOne, kTwo, ts(2)}, 3.0f, NAN, 15.0f}; });
        DecodeOptions options;
        options.fixedTokens = 12;
        const Transcript transcript = run(model, 5.0, options);
        QCOMPARE(transcript.timings.fallbacks, 0);
        QCOMPARE(transcript.timings.windows, 1);
        QCOMPARE(transcript.timings.sampledTokens, 13);   // 12 tokens (+ 1, counted as the end)
        QVERIFY(!transcript.text().empty());
    }

    void noSpeechGivesEmptyText_data()
    {
        QTest::addColumn<float>("noSpeechLogit");
        QTest::addColumn<float>("confidence");
        QTest::addColumn<std::string>("text");
        QTest::addRow("silence: likely no speech, unsure words") << 15.0f << 3.0f << std::string();
        QTest::addRow("likely no speech but confident words") << 15.0f << 20.0f << std::string("one two");
        QTest::addRow("unsure words, speech likely") << 0.0f << 3.0f << std::string("one two");
    }

    void noSpeechGivesEmptyText()
    {
        QFETCH(float, noSpeechLogit);
        QFETCH(float, confidence);
        QFETCH(std::string, text);
        ScriptedModel model([&](int, int) { return Script{{ts(0), kOne, kTwo, ts(2)}, confidence, NAN, noSpeechLogit}; });
        const Transcript transcript = run(model, 5.0);
        QCOMPARE(transcript.text(), text);
        if (noSpeechLogit > 0.0f)
            QCOMPARE(transcript.timings.fallbacks, 0);   // silence is not retried
    }

    void specialTokensNeverReachTheText()
    {
        const auto special = scriptVocabulary().special();
        ScriptedModel model([&](int, int) {
            return Script{{ts(0), kHello, special.firstLanguage, special.transcribe, special.startOfTranscript, kWorld,
                           special.noSpeech, special.startOfLm, special.translate, ts(1), ts(1), kOne, ts(2)}};
        });
        const Transcript transcript = run(model, 5.0);
        QCOMPARE(transcript.text(), std::string("Hello world one"));
        for (const auto &segment : transcript.segments)
            QVERIFY(segment.text.find("<|") == std::string::npos);
    }

    void longAudioIsDecodedInWindowsInOrder()
    {
        // 75 s. Window 1 ends in a segment inside its last second: that segment is decoded again from the next
        // window. Window 2 ends early: seeking stops one clip time before its end. Window 3 is one segment.
        std::map<int, Script> scripts;
        scripts[0] = Script{{ts(0), kOne, ts(10), ts(10), kTwo, ts(29.6)}};
        scripts[1000] = Script{{ts(0), kTwo, ts(15), ts(15), kThree, ts(20)}};
        scripts[3900] = Script{{ts(0), kFour, ts(30)}};
        scripts[6900] = Script{{ts(0), kFive, ts(6)}};
        ScriptedModel model([&](int seek, int) { return scripts.count(seek) ? scripts[seek] : Script{{ts(0), kLa, ts(1)}}; });
        const Transcript transcript = run(model, 75.0);

        QCOMPARE(model.seeks, (std::vector<int>{0, 1000, 3900, 6900}));
        QCOMPARE(transcript.text(), std::string("one two three four five"));
        const std::vector<std::pair<double, double>> times{{0, 10}, {10, 25}, {25, 30}, {39, 69}, {69, 75}};
        QCOMPARE(transcript.segments.size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            QVERIFY(std::fabs(transcript.segments[i].start - times[i].first) < 1e-6);
            QVERIFY(std::fabs(transcript.segments[i].end - times[i].second) < 1e-6);
        }
        QCOMPARE(transcript.timings.windows, 4);
    }

    void seeksByTheLastCompleteSegment()
    {
        // No clip time: an unfinished segment after the last timestamp pair is dropped and decoding resumes
        // at the end of the last complete segment.
        std::map<int, Script> scripts;
        scripts[0] = Script{{ts(0), kOne, ts(12), ts(12), kTwo}};
        scripts[1200] = Script{{ts(0), kTwo, ts(8)}};
        ScriptedModel model([&](int seek, int) { return scripts.count(seek) ? scripts[seek] : Script{{ts(0), kLa, ts(1)}}; });
        DecodeOptions options;
        options.windowClipTime = 0.0f;
        const Transcript transcript = run(model, 20.0, options);
        QCOMPARE(model.seeks, (std::vector<int>{0, 1200}));
        QCOMPARE(transcript.text(), std::string("one two"));
    }

    void rejectsUnusableOptions()
    {
        const Vocabulary vocabulary = scriptVocabulary();
        DecodeOptions unknownLanguage;
        unknownLanguage.language = "xx";
        QVERIFY(!Transcriber::checkOptions(unknownLanguage, vocabulary).ok());
        DecodeOptions noSamples;
        noSamples.sampleLength = 0;
        QVERIFY(!Transcriber::checkOptions(noSamples, vocabulary).ok());
        DecodeOptions badToken;
        badToken.suppressTokens = {kVocabularySize};
        QVERIFY(!Transcriber::checkOptions(badToken, vocabulary).ok());
        QVERIFY(Transcriber::checkOptions(DecodeOptions{}, vocabulary).ok());
    }

    void compressionRatioIsZlibs()
    {
        QCOMPARE(compressionRatio(""), 0.0f);
        // zlib.compress(b"hello hello hello hello") is 16 bytes long.
        QVERIFY(std::fabs(compressionRatio("hello hello hello hello") - 23.0f / 16.0f) < 1e-6f);
    }
};

QTEST_GUILESS_MAIN(DecodingRules)
#include "DecodingRules.moc"
