// One whole dictation on a real desktop (Xvfb, openbox, PulseAudio null sink): the fn-role key held through
// XTest, speech played into the sink that is the microphone, the real recorder, keyboard tap, clipboard,
// paste shortcut and overlay window; only the speech engine is a fake with a fixed transcript. The cleaned
// text must arrive in the focused test window, the history must keep it and the log must show the pipeline.
#include "state/AppState.h"
#include "core/AudioRecordingService.h"
#include "core/HotkeyManager.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "state/RecordingOverlayController.h"
#include "core/TranscriptionHistory.h"
#include "ui/overlay/QuickOverlayWindow.h"

#include "FakeSpeechEngine.h"
#include "LogCapture.h"
#include "RealDesktopParts.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int xdotool(const QStringList &arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments);
}

} // namespace

class DictationDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void heldKeySpeechAndReleaseTypeTheCleanedText()
    {
        const QString speech = qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/speech-en-11s.wav"_s;
        QVERIFY2(QFile::exists(speech), qPrintable(speech));

        TestEnvironment environment;
        RealDesktopParts desktop(environment);
        FakeSpeechEngine speechEngine;
        speechEngine.setTranscription({QStringList{u"um so the quick brown fox new line jumps over the the lazy dog"_s}, {}});

        AppEnvironment env = desktop.environment(speechEngine);
        QuickOverlayWindow *overlayWindow = nullptr;
        env.makeOverlayWindow = [&overlayWindow]() -> std::unique_ptr<OverlayWindow> {
            auto window = std::make_unique<QuickOverlayWindow>();
            overlayWindow = window.get();
            return window;
        };

        LogCapture log;
        AppState state(env);
        RecordingOverlayController overlay(&state);
        state.setOverlayController(&overlay);
        bool started = false;
        QCoro::connect(state.startup(), &state, [&started] { started = true; });
        QTRY_VERIFY_WITH_TIMEOUT(started, 30000);
        QCOMPARE(state.status(), AppStatus::idle);
        QVERIFY(state.hotkeyManager().eventTapActive());

        QPlainTextEdit target;
        target.resize(500, 200);
        target.show();
        target.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&target));
        target.setFocus();

        QCOMPARE(xdotool({u"keydown"_s, u"Menu"_s}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), AppStatus::recording, 30000);
        QProcess player;
        player.start(u"paplay"_s, {u"-d"_s, u"spk"_s, speech});
        QTRY_VERIFY_WITH_TIMEOUT(overlayWindow && overlayWindow->window() && overlayWindow->window()->isVisible(), 30000);
        QVERIFY(!overlayWindow->window()->isActive()); // the overlay never takes the focus
        QTest::qWait(3000);                            // speak
        QVERIFY(state.recorder().audioLevel() > 0.0f);
        QCOMPARE(xdotool({u"keyup"_s, u"Menu"_s}), 0);
        player.kill();
        player.waitForFinished();

        QTRY_COMPARE_WITH_TIMEOUT(state.status(), AppStatus::idle, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(target.toPlainText(), u"So the quick brown fox\njumps over the lazy dog."_s, 30000);
        QVERIFY(target.hasFocus());
        QCOMPARE(state.history().items().size(), 1);
        QCOMPARE(state.history().items().first().cleanedText, std::optional(target.toPlainText()));
        QVERIFY(state.history().items().first().durationSeconds > 2.5);

        bool pipelineLines = false;
        bool timingLines = false;
        for (const QString &line : log.texts()) {
            pipelineLines |= line.startsWith(u"[PIPELINE] Total: "_s);
            timingLines |= line.startsWith(u"[TIMING] "_s);
        }
        QVERIFY(pipelineLines);
        QVERIFY(timingLines);
        QVERIFY(QDir(env.tempFolder).entryList({u"*.wav"_s}, QDir::Files).isEmpty());

        state.setOverlayController(nullptr);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display and a sound server (run under scripts/with-desktop)");
        return 77;
    }
    QApplication app(argc, argv);
    DictationDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DictationDesktop.moc"
