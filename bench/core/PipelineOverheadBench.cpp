// The dictation pipeline's own overhead: from the moment a recording stops (fn released and the 0.2 s grace
// over) to the paste call, with a speech engine that answers at once. Real clock, real recorder (fed by a
// fake microphone), real text rules on the pool, fake clipboard and paste shortcut.
#include "state/AppState.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"

#include "DiscardingWorkbench.h"
#include "EventLoopWait.h"
#include "FakeKeySynthesizer.h"
#include "FakeMicrophone.h"
#include "FakeSpeechEngine.h"
#include "IsolatedAppEnvironment.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Notes when the pipeline hands its text over.
class TimedPasteboard final : public Pasteboard
{
public:
    using Pasteboard::plainText;
    using Pasteboard::setPlainText;

    std::optional<std::chrono::nanoseconds> pastedAt;
    [[nodiscard]] std::optional<QString> plainText(PasteboardBuffer) const override { return m_text; }
    void setPlainText(PasteboardBuffer, const QString &text) override
    {
        pastedAt = std::chrono::steady_clock::now().time_since_epoch();
        m_text = text;
    }
    [[nodiscard]] PasteboardContents contents(PasteboardBuffer) const override
    {
        return m_text ? PasteboardContents{{{QStringLiteral("text/plain"), m_text->toUtf8()}}} : PasteboardContents{};
    }
    void setContents(PasteboardBuffer, const PasteboardContents &contents) override
    {
        m_text = contents.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(contents.formats.first().second));
    }

private:
    std::optional<QString> m_text;
};

// Takes the Workbench copy and drops it, as the Workbench would once it has its own copy.

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quorvel.app.*=false"));

    TestEnvironment environment;
    SystemClock clock;
    TimedPasteboard pasteboard;
    FakeKeySynthesizer keys;
    FakeSpeechEngine engine;
    // A transcript of about 30 s of speech.
    engine.setTranscription({QStringList{QStringLiteral(
        "um so I went to the the store and you know it was basically closed because it was late new line "
        "we need to stop. so let's go and right, that works and the cat sat on the mat for a while")}, {}});
    FakeMicrophone *microphone = nullptr;

    AppEnvironment env = isolatedAppEnvironment(environment, clock);
    QDir().mkpath(env.tempFolder);
    env.pasteboard = &pasteboard;
    env.keySynthesizer = &keys;
    env.speechEngine = &engine;
    env.makeMicrophone = [&microphone]() -> std::unique_ptr<MicrophoneCapture> {
        auto created = std::make_unique<FakeMicrophone>();
        microphone = created.get();
        return created;
    };
    AppState state(env);
    DiscardingWorkbench workbench;
    state.setWorkbench(&workbench);
    bool loaded = false;
    QCoro::connect(state.localWhisperSTT().loadModel(), &state, [&loaded] { loaded = true; });
    (void)runEventLoopUntil([&loaded] { return loaded; }, 60000);
    state.setStatus(AppStatus::idle);

    constexpr int kRuns = 30;
    constexpr int kRecordingSeconds = 30;
    std::vector<double> toPasteMs;
    std::vector<double> toIdleMs;
    const std::vector<float> chunk(1600, 0.05f); // 100 ms at 16 kHz
    std::optional<std::chrono::nanoseconds> idleSince;
    QObject::connect(&state, &AppState::statusChanged, [&] {
        if (state.status() == AppStatus::idle)
            idleSince = std::chrono::steady_clock::now().time_since_epoch();
    });
    for (int run = 0; run < kRuns; ++run) {
        pasteboard.pastedAt.reset();
        state.handleFnDown();
        if (state.status() != AppStatus::recording) {
            std::fprintf(stderr, "recording did not start\n");
            return 1;
        }
        for (int i = 0; i < kRecordingSeconds * 10; ++i)
            microphone->deliverSamples(chunk);
        // The recording must be at least a second long by the clock.
        QElapsedTimer wait;
        wait.start();
        (void)runEventLoopUntil([&wait] { return wait.elapsed() >= 1000; }, 1000);

        // What the grace's end does: stop and process.
        const auto stoppedAt = std::chrono::steady_clock::now().time_since_epoch();
        state.stopRecordingAndProcess();
        // The moment of idle is taken when the status changes, not when the wait sees it.
        (void)runEventLoopUntil([&] { return state.status() == AppStatus::idle; }, 60000);
        const auto idleAt = *idleSince;
        if (!pasteboard.pastedAt) {
            std::fprintf(stderr, "nothing was pasted\n");
            return 1;
        }
        toPasteMs.push_back(std::chrono::duration<double, std::milli>(*pasteboard.pastedAt - stoppedAt).count());
        toIdleMs.push_back(std::chrono::duration<double, std::milli>(idleAt - stoppedAt).count());
    }
    std::sort(toPasteMs.begin(), toPasteMs.end());
    std::sort(toIdleMs.begin(), toIdleMs.end());
    std::printf("pipeline overhead, recording stop -> paste call (%d s recording, zero-latency engine): "
                "median %.2f ms, max %.2f ms; stop -> idle (history, Workbench copy, clean-up): median %.2f ms "
                "over %d runs\n",
                kRecordingSeconds, toPasteMs[toPasteMs.size() / 2], toPasteMs.back(), toIdleMs[toIdleMs.size() / 2],
                kRuns);
    return 0;
}
