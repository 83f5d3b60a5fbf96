// One whole dictation on a real desktop, as the application wires it: the X11 keyboard tap hears the
// fn-role key (pressed through XTest), the microphone records speech played into the null sink whose
// monitor is the default source, the overlay window shows, and the cleaned text is pasted into a focused
// test window through the clipboard and the synthetic paste shortcut. Only the speech engine is a fake,
// returning a fixed text; every peer address is a loopback port on which nothing listens.
#include "state/AppState.h"
#include "core/AudioRecordingService.h"
#include "core/HotkeyManager.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "state/RecordingOverlayController.h"
#include "core/TranscriptionHistory.h"
#include "platform/AudioChunk.h"
#include "platform/audio/QtMicrophoneCapture.h"
#include "platform/audio/WavFormat.h"
#include "ui/QmlEngineSetup.h"
#include "ui/shared/Look.h"
#include "ui/workbench/RecordingPictureProvider.h"
#include "ui/workbench/WorkbenchViewModel.h"
#include "ui/workbench/WorkbenchViews.h"
#include "workbench/AudioPlaybackService.h"
#include "workbench/WorkbenchState.h"

#include "FakeHttpServer.h"
#include "FakeProviderPeers.h"
#include "FakeSpeechEngine.h"
#include "LogCapture.h"
#include "QuickItems.h"
#include "RealDesktopParts.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 15000; // bound for every wait on the X server, the sound server and the pipeline

// What the engine "hears", and what the text rules make of it: the filler opening and the stutter go,
// the sentence gets its capital and full stop.
const QString kHeardText = u"okay so the the quarterly report is ready"_s;
const QString kPastedText = u"The quarterly report is ready."_s;
// What the cloud endpoint the Workbench compares with (a fake here) hears.
const QString kCloudText = u"The quarterly report is ready for review on Monday."_s;

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The fake engine behind a look at each recording it is handed, taken at that moment: the pipeline removes
// the recording once the dictation is done.
class InspectingSpeechEngine final : public SpeechEngine
{
public:
    struct Handed {
        QString path;
        QByteArray bytes;
    };

    explicit InspectingSpeechEngine(FakeSpeechEngine &inner)
        : m_inner(inner)
    {
    }

    QCoro::Task<Creation> createEngine(SpeechEngineConfiguration configuration) override
    {
        Creation creation;
        creation = co_await m_inner.createEngine(std::move(configuration));
        if (creation.engine)
            creation.engine = std::make_shared<Inspecting>(std::move(creation.engine), m_handed);
        co_return creation;
    }

    [[nodiscard]] const QList<Handed> &handed() const { return *m_handed; }

private:
    class Inspecting final : public LoadedSpeechEngine
    {
    public:
        Inspecting(std::shared_ptr<LoadedSpeechEngine> inner, std::shared_ptr<QList<Handed>> handed)
            : m_inner(std::move(inner))
            , m_handed(std::move(handed))
        {
        }

        QCoro::Task<Transcription> transcribe(QString wavPath, SpeechDecodingOptions options,
                                              std::stop_token stop) override
        {
            QFile file(wavPath);
            m_handed->append({wavPath, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
            Transcription transcription;
            transcription = co_await m_inner->transcribe(std::move(wavPath), std::move(options), std::move(stop));
            co_return transcription;
        }

    private:
        std::shared_ptr<LoadedSpeechEngine> m_inner;
        std::shared_ptr<QList<Handed>> m_handed;
    };

    FakeSpeechEngine &m_inner;
    std::shared_ptr<QList<Handed>> m_handed = std::make_shared<QList<Handed>>();
};

bool hasLineStartingWith(const LogCapture &log, const QString &prefix)
{
    const QStringList texts = log.texts();
    return std::any_of(texts.begin(), texts.end(), [&prefix](const QString &text) { return text.startsWith(prefix); });
}

// The overlay's Qt Quick window, while one is on screen.
QQuickWindow *visibleOverlayWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            return quick;
    }
    return nullptr;
}

} // namespace

class DictationEndToEndTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<RealDesktopParts> m_desktop;
    FakeSpeechEngine m_fakeEngine;
    std::unique_ptr<InspectingSpeechEngine> m_speechEngine;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<RecordingOverlayController> m_overlay;
    std::unique_ptr<WorkbenchState> m_workbench;
    std::optional<FakeHttpServer> m_groq;
    int m_microphoneChunks = 0;

    AppEnvironment makeEnvironment()
    {
        AppEnvironment env = m_desktop->environment(*m_speechEngine);
        env.makeMicrophone = [this]() -> std::unique_ptr<MicrophoneCapture> {
            auto microphone = std::make_unique<QtMicrophoneCapture>();
            connect(microphone.get(), &MicrophoneCapture::chunkCaptured, this, [this] { ++m_microphoneChunks; });
            return microphone;
        };
        // No account client and no helper launcher; every peer but the Workbench's cloud transcription is
        // a refused loopback port.
        const QUrl refusing = FakeHttpServer::refusingUrl();
        env.anthropicMessagesUrl = refusing.resolved(QUrl(u"/v1/messages"_s));
        env.groqBaseUrl = m_groq->baseUrl();
        env.openAiBaseUrl = refusing;
        env.ollamaBaseUrl = refusing;
        env.ollamaExecutable = m_env->path(u"no-such-ollama"_s);
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!run(u"pactl"_s, {u"info"_s}))
            QFAIL("needs a PulseAudio server with the null sink \"spk\": run it under scripts/with-desktop");
        QLoggingCategory::setFilterRules(u"com.quorvel.*=true"_s);
        // The configuration table reads the environment at each lookup: no account, backend or API key
        // of the developer's may reach this process.
        const QByteArray refusing = FakeHttpServer::refusingUrl().toString().toUtf8();
        qputenv("SUPABASE_URL", refusing);
        qputenv("BACKEND_URL_PRODUCTION", refusing);
        for (const char *key : {"SUPABASE_ANON_KEY", "GROQ_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY"})
            qunsetenv(key);
    }

    void init()
    {
        m_env.emplace();
        m_microphoneChunks = 0;
        m_desktop.emplace(*m_env);
        m_speechEngine = std::make_unique<InspectingSpeechEngine>(m_fakeEngine);
        m_fakeEngine.setTranscription({QStringList{u" "_s + kHeardText}, {}});
        m_groq.emplace();
        m_groq->route(u"POST"_s, kGroqTranscriptionsPath, groqTranscription(kCloudText));
        qputenv("GROQ_API_KEY", "gsk_end_to_end");
    }

    void cleanup()
    {
        QProcess::execute(u"xdotool"_s, {u"keyup"_s, u"Menu"_s});
        if (m_state) {
            m_state->setOverlayController(nullptr);
            m_state->setWorkbench(nullptr);
        }
        m_workbench.reset();
        m_overlay.reset();
        m_state.reset();
        m_speechEngine.reset();
        m_desktop.reset();
        m_env.reset();
        m_groq.reset();
        qunsetenv("GROQ_API_KEY");
    }

    // The Workbench window's view over the Workbench, built as the application builds it.
    static std::unique_ptr<QQuickWindow> openWorkbench(QQmlEngine &engine, WorkbenchViewModel &view,
                                                       std::shared_ptr<ShownPicture> picture)
    {
        installLook();
        prepareUiEngine(engine);
        prepareWorkbenchViews(engine, std::move(picture));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Quorvel.Look\n"
                          "import Quorvel.Workbench\n"
                          "ApplicationWindow {\n"
                          "    id: window\n"
                          "    required property WorkbenchViewModel workbench\n"
                          "    width: 900; height: 650; palette: Palettes.day\n"
                          "    WorkbenchView { anchors.fill: parent; workbench: window.workbench }\n"
                          "}\n",
                          QUrl(u"qrc:/DictationEndToEndWorkbench.qml"_s));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{u"workbench"_s, QVariant::fromValue(&view)}})));
        if (window)
            window->show();
        return window;
    }

    void heldKeySpeechBecomesPastedCleanText()
    {
        LogCapture log;

        // Start-up as the application runs it: the fake model loads at once, the local LLM is refused.
        m_state = std::make_unique<AppState>(makeEnvironment());
        QVERIFY(m_state->hotkeyManager().eventTapActive());
        bool startedUp = false;
        QCoro::connect(m_state->startup(), this, [&startedUp] { startedUp = true; });
        QVERIFY(QTest::qWaitFor([&startedUp] { return startedUp; }, kWaitMs));
        QCOMPARE(m_state->status(), AppStatus::idle);
        QVERIFY(m_state->localWhisperSTT().isReady());
        QVERIFY(!m_state->ollamaAvailable());
        QVERIFY(!m_state->isOnline());
        m_overlay = std::make_unique<RecordingOverlayController>(m_state.get());
        m_state->setOverlayController(m_overlay.get());
        m_workbench = std::make_unique<WorkbenchState>(m_state.get()); // its store under the test's data folder
        m_state->setWorkbench(m_workbench.get());
        QSignalSpy workbenchSaves(m_workbench.get(), &WorkbenchState::saveFinished);

        QLineEdit window;
        window.resize(400, 40);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.setFocus();
        m_desktop->pasteboard.setPlainText(u"the user's earlier text"_s);

        const QString speech = m_env->path(u"speech.wav"_s);
        QVERIFY(run(u"espeak-ng"_s, {u"-w"_s, speech, u"The quarterly report is ready for review on Monday."_s}));

        // Hold the role key: the recording starts and the overlay shows without taking the focus.
        QVERIFY(run(u"xdotool"_s, {u"keydown"_s, u"Menu"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(m_state->status(), AppStatus::recording, kWaitMs);
        QVERIFY(m_overlay->hasPanel());
        QTRY_VERIFY_WITH_TIMEOUT(visibleOverlayWindow() != nullptr, kWaitMs);
        QVERIFY(m_microphoneChunks > 0 || QTest::qWaitFor([this] { return m_microphoneChunks > 0; }, kWaitMs));

        float loudest = 0.0f;
        const AudioRecordingService &recorder = m_state->recorder();
        QObject levelWatch;
        connect(&recorder, &AudioRecordingService::audioLevelChanged, &levelWatch,
                [&] { loudest = std::max(loudest, recorder.audioLevel()); });
        QProcess player;
        player.start(u"paplay"_s, {u"-d"_s, u"spk"_s, speech});
        QVERIFY(QTest::qWaitFor([&player] { return player.state() == QProcess::NotRunning; }, kWaitMs));
        QCOMPARE(player.exitCode(), 0);
        // The last words are still on their way through the sound server: wait for the sink's silence.
        QVERIFY(QTest::qWaitFor([&] { return loudest > 0.01f && recorder.audioLevel() == 0.0f; }, kWaitMs));
        QVERIFY(window.isActiveWindow());

        // Release it: after the grace the pipeline runs and the text lands in the focused window.
        QVERIFY(run(u"xdotool"_s, {u"keyup"_s, u"Menu"_s}));
        QTRY_VERIFY2_WITH_TIMEOUT(m_state->status() != AppStatus::recording,
                                  "the role key's release never reached the keyboard tap", kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.text(), kPastedText, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_state->status(), AppStatus::idle, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_overlay->hasPanel(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop->pasteboard.plainText(), std::optional(u"the user's earlier text"_s), kWaitMs);

        // Kept in the history.
        QCOMPARE(m_state->history().items().size(), 1);
        const Transcription &kept = m_state->history().items().first();
        QCOMPARE(kept.rawText, kHeardText);
        QCOMPARE(kept.cleanedText, std::optional(kPastedText));
        QCOMPARE(kept.cleanupMode, u"regex"_s);
        QCOMPARE(kept.durationSeconds, m_state->recorder().recordingDuration());

        // The engine was handed the recorder's complete 16 kHz mono WAV, holding the speech; the pipeline
        // removed it afterwards. (The Workbench's own transcription of its copy follows it.)
        QVERIFY(!m_speechEngine->handed().isEmpty());
        const InspectingSpeechEngine::Handed handed = m_speechEngine->handed().first();
        QCOMPARE(m_fakeEngine.transcribedPaths().first(), handed.path);
        QCOMPARE(QFileInfo(handed.path).absolutePath(), QFileInfo(m_env->path(u"runtime/quorvel"_s)).absoluteFilePath());
        QVERIFY2(QRegularExpression(u"^dictation_\\d+(_\\d+)?\\.wav$"_s).match(QFileInfo(handed.path).fileName()).hasMatch(),
                 qPrintable(handed.path));
        QVERIFY(!QFile::exists(handed.path));
        const auto wav = parsePcmWav(handed.bytes);
        QVERIFY(wav);
        QCOMPARE(wav->format, (AudioStreamFormat{SampleFormat::S16, 1, 16000}));
        QCOMPARE(quint32(handed.bytes.size() - kPcmWavHeaderBytes), quint32(wav->samples.size()));
        const double wavSeconds = double(wav->samples.size() / 2) / 16000.0;
        QVERIFY2(std::abs(wavSeconds - kept.durationSeconds) <= 0.100,
                 qPrintable(u"%1 s of samples, %2 s recorded"_s.arg(wavSeconds).arg(kept.durationSeconds)));
        const AudioChunk samples{wav->samples, wav->format, {}};
        float peak = 0.0f;
        for (qsizetype frame = 0; frame < samples.frameCount(); ++frame)
            peak = std::max(peak, std::abs(samples.sampleAt(frame, 0)));
        QVERIFY2(peak > 0.1f, qPrintable(u"peak %1"_s.arg(peak)));
        qInfo("recorded %.2f s, peak %.3f, loudest level %.3f", wavSeconds, double(peak), double(loudest));

        // The pipeline's and the providers' log lines.
        // The context captured at the key press names this test's own window.
        QVERIFY(hasLineStartingWith(log, u"[PIPELINE] Starting — app: DictationEndToEnd (general), audio duration: "_s));
        QVERIFY(hasLineStartingWith(log, u"[PIPELINE] STT (Whisper Large v3 Turbo (local)): "_s));
        QVERIFY(hasLineStartingWith(log, u"[PIPELINE] Cleanup (regex/standard): "_s));
        QVERIFY(hasLineStartingWith(log, u"[PIPELINE] Paste: "_s));
        QVERIFY(hasLineStartingWith(log, u"[PIPELINE] Total: "_s));
        QVERIFY(hasLineStartingWith(log, u"[TIMING] LocalWhisper STT: "_s));
        QVERIFY(hasLineStartingWith(log, u"[TIMING] Regex cleanup: "_s));

        // The Workbench keeps the recording with its picture and context, and compares the providers on
        // it: the local engine and the cloud endpoint (both fakes here) answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_workbench->recordingCount(), 1, kWaitMs);
        WorkbenchRecording *inBench = m_workbench->recordings().first();
        QFile storedAudio(inBench->audioPath());
        QVERIFY(storedAudio.open(QIODevice::ReadOnly));
        QCOMPARE(storedAudio.readAll(), handed.bytes);
        QCOMPARE(QFileInfo(inBench->audioPath()).absolutePath(),
                 QFileInfo(m_workbench->store().rootFolder() + u"/audio"_s).absoluteFilePath());
        QCOMPARE(inBench->appContextName(), std::optional(u"DictationEndToEnd"_s));
        QCOMPARE(inBench->appContextCategory(), std::optional(u"general"_s));
        QVERIFY(inBench->screenshot() && inBench->screenshot()->startsWith("\xff\xd8"));
        QTRY_VERIFY_WITH_TIMEOUT(inBench->sttResults().size() == 2 && !inBench->isProcessing(), kWaitMs);
        QCOMPARE(m_fakeEngine.transcribedPaths(), (QList<QString>{handed.path, inBench->audioPath()}));
        QCOMPARE(inBench->sttResults().at(0).rawText, kHeardText);
        QCOMPARE(inBench->sttResults().at(1).rawText, kCloudText);
        QCOMPARE(inBench->sttResults().at(1).error, std::nullopt);
        QCOMPARE(inBench->cleanupResults().size(), 2); // the text rules on each transcript; no LLM key
        QCOMPARE(inBench->cleanupResults().first().cleanedText, kPastedText);

        // The user opens the Workbench: the recording is in the list, and selecting it shows both
        // speech-to-text cards filled.
        {
            auto picture = std::make_shared<ShownPicture>();
            WorkbenchViewModel view(m_workbench.get(), [] { return nullptr; }, picture);
            QQmlEngine engine;
            const std::unique_ptr<QQuickWindow> bench = openWorkbench(engine, view, picture);
            QVERIFY(bench);
            QVERIFY(QTest::qWaitForWindowExposed(bench.get()));
            QQuickItem *row = findQuickItem(bench->contentItem(), u"recordingRow-"_s + inBench->idString());
            QVERIFY(row);
            QVERIFY2(row->property("summaryText").toString().endsWith(u"s audio · 2/2 models · DictationEndToEnd"_s),
                     qPrintable(row->property("summaryText").toString()));
            QVERIFY(clickQuickItem(bench.get(), row, kWaitMs));
            QTRY_COMPARE_WITH_TIMEOUT(m_workbench->selectedRecording(), inBench, kWaitMs);
            const QStringList expected{kHeardText, kCloudText};
            for (int i = 0; i < 2; ++i) {
                const QString cardName = u"sttCard-"_s + uuidString(inBench->sttResults().at(i).id);
                QQuickItem *card = nullptr;
                QTRY_VERIFY_WITH_TIMEOUT((card = findQuickItem(bench->contentItem(), cardName)) != nullptr, kWaitMs);
                QQuickItem *body = findQuickItem(card, u"bodyText"_s);
                QVERIFY(body && body->isVisible());
                QCOMPARE(body->property("text").toString(), expected[i]);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(workbenchSaves.count() >= 1, kWaitMs);
        const WorkbenchStore store(m_workbench->store().rootFolder());
        const QString keptId = inBench->idString();
        const QByteArray keptPicture = *inBench->screenshot();
        m_state->setWorkbench(nullptr);
        m_workbench.reset(); // written at the end, with the results
        const QList<WorkbenchRecordingData> stored = store.loadRecordings();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(uuidString(stored.first().id), keptId);
        QCOMPARE(stored.first().screenshot, std::optional(keptPicture));
        QCOMPARE(stored.first().sttResults.size(), 2);
        QCOMPARE(stored.first().cleanupResults.size(), 2);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("FAIL: needs an X display and a sound server (run under scripts/with-desktop)");
        return 1;
    }
    QApplication app(argc, argv);
    DictationEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DictationEndToEnd.moc"
