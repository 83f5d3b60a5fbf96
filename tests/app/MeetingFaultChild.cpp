// The application as main() wires it (the platform's real parts, the quit signals), started with a meeting
// or a dictation under way, or going through its start-up ("start-up": the recovery of unfinished meetings
// and the model's download; "workbench <WAV> [<picture>]": the start-up, then the WAV, and the window picture
// when one is given, handed to the Workbench as a dictation's; "transcribing [early]": a dictation whose
// transcription the speech engine holds back for an hour, started once the set-up has made the Workbench, or
// with "early" once the model is loaded without the set-up, so that no Workbench is ever made; "settings": the
// start-up, then the cleanup level set to polished as the main window's card sets it), for the desktop fault
// tests to kill its sound server, kill it or end it. A line "quit" on its standard input quits it as "Quit
// Quorvel" does, "release" ends the dictation's recording as the role key's release does, "start" and "stop"
// start and stop a meeting as the Meetings tab's buttons do. It says what happens on standard output, one line
// each (beside the application's own console lines):
//   "started <meeting folder>", "meeting ended", "result <audio>", "local <audio>", "failed <text>",
//   "tab error <text>", "tab stop <text>", "status <name>", "comparing <recording id>",
//   "workbench <number of recordings>" (once the set-up has made it), at start "settings notice <text>"
//   when the main window would say that the settings are not kept, "data notice <text>" when it would say
//   that the meetings and the Workbench are not, and "exit handlers ran" when the process
//   ends through exit() (its handler registered after the exit report's, so it runs first).
// Its data folders are the tests' own (QStandardPaths' test mode under the HOME it is given).
#include "app/ExitReport.h"
#include "app/KestrinApp.h"
#include "app/PlatformEnvironment.h"
#include "app/QuitSignals.h"
#include "platform/Async.h"
#include "platform/PrivateFiles.h"
#include "state/AppState.h"
#include "platform/audio/WavFormat.h"
#include "ui/main/RecordingsModel.h"
#include "ui/main/FolderNoticeModel.h"
#include "workbench/WorkbenchState.h"

#include "FakeSpeechEngine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

// As the Meetings tab's "Start" does: a failure is the tab's message.
QCoro::Task<> startMeeting(AppState &state, RecordingsModel &tab)
{
    co_await tab.startMeeting();
    if (!state.isMeetingRecording()) {
        say(QStringLiteral("failed ") + tab.recordingError());
        co_return;
    }
    say(QStringLiteral("started ")
        + QDir(MeetingRecordingService::meetingsDirectory()).filePath(state.meetingRecorder().meetingID()));
}

void startDictation(AppState &state)
{
    // From idle, whatever the start-up has reached: no real speech model is loaded (that would download one),
    // the recording and what follows it are what is under test.
    state.setStatus(AppStatus::idle);
    state.handleFnDown();
}

// The recording of a dictation, as the pipeline hands it to the Workbench once the start-up has made it.
void handToTheWorkbench(KestrinApp &app, const QString &wav, const QString &picture)
{
    WorkbenchState *workbench = app.workbenchState();
    if (!workbench)
        return;
    const QString copy = QDir(app.appState().environment().tempFolder).filePath(QStringLiteral("workbench_handed.wav"));
    if (!QFile::copy(wav, copy)) {
        say(QStringLiteral("failed copying ") + wav);
        return;
    }
    const double seconds = double(QFileInfo(copy).size() - kPcmWavHeaderBytes) / (16000 * 2);
    std::optional<QByteArray> pictureBytes;
    if (QFile file(picture); !picture.isEmpty() && file.open(QIODevice::ReadOnly))
        pictureBytes = file.readAll();
    workbench->addRecordingFromPipeline(copy, pictureBytes, std::nullopt, seconds);
    if (workbench->recordings().isEmpty())
        return;
    WorkbenchRecording *recording = workbench->recordings().first();
    QObject::connect(recording, &WorkbenchRecording::isProcessingChanged, recording, [recording] {
        if (recording->isProcessing())
            say(QStringLiteral("comparing ") + recording->idString());
    });
}

} // namespace

int main(int argc, char *argv[])
{
    const mode_t userUmask = keepNewFilesPrivate();
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString mode = application.arguments().value(1);
    ExitReport::install();
    std::atexit([] { say(QStringLiteral("exit handlers ran")); });

    PlatformEnvironment platform(userUmask);
    AppEnvironment env = platform.environment();
    // Only the engine differs from main()'s wiring: it answers after an hour, or when quitting stops it.
    FakeSpeechEngine heldEngine;
    if (mode == u"transcribing") {
        heldEngine.setTranscription({QStringList{QStringLiteral("never heard")}, {}});
        heldEngine.setRunTime(env.clock, std::chrono::hours(1));
        env.speechEngine = &heldEngine;
    }
    KestrinApp app(env);
    QObject::connect(&app, &KestrinApp::quitRequested, &application, &QApplication::quit, Qt::QueuedConnection);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &app, &KestrinApp::quit);

    AppState &state = app.appState();
    if (app.settingsNotice().isShown())
        say(QStringLiteral("settings notice ") + app.settingsNotice().text());
    if (app.dataNotice().isShown())
        say(QStringLiteral("data notice ") + app.dataNotice().text());
    RecordingsModel tab;
    tab.setAppState(&state);
    QObject::connect(&tab, &RecordingsModel::recordingErrorChanged, [&tab] {
        say(QStringLiteral("tab error ") + tab.recordingError());
    });
    QObject::connect(&tab, &RecordingsModel::listStateChanged, [&tab, shown = QString()]() mutable {
        if (!tab.stopNotice().isEmpty() && tab.stopNotice() != shown)
            say(QStringLiteral("tab stop ") + (shown = tab.stopNotice()));
    });
    QObject::connect(&state, &AppState::isMeetingRecordingChanged, [&state] {
        if (!state.isMeetingRecording())
            say(QStringLiteral("meeting ended"));
    });
    QObject::connect(&state.meetingRecorder(), &MeetingRecordingService::stoppedOnItsOwn,
                     [](const MeetingRecordingService::RecordingResult &result) {
                         say(QStringLiteral("result ") + result.audioURL);
                     });
    QObject::connect(&state, &AppState::localMeetingAudioChanged, [&state] {
        say(QStringLiteral("local ") + state.localMeetingAudioText());
    });
    QObject::connect(&state, &AppState::meetingRecordingFailed,
                     [](const QString &text) { say(QStringLiteral("failed ") + text); });
    QObject::connect(&state, &AppState::statusChanged, [&state] { say(QStringLiteral("status ") + state.statusName()); });
    QObject::connect(&app, &KestrinApp::workbenchReadyChanged, &app, [&app] {
        say(QStringLiteral("workbench ") + QString::number(app.workbenchState()->recordingCount()));
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input, &state, &tab] {
        char bytes[64];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        const QByteArray command(bytes, got);
        if (command.contains("release"))
            state.stopRecordingAndProcess();
        if (command.contains("quit"))
            app.quit();
        else if (command.contains("start"))
            detach(startMeeting(state, tab));
        else if (command.contains("stop"))
            detach(tab.stopMeeting());
    });

    if (mode == u"meeting")
        detach(startMeeting(state, tab));
    else if (mode == u"start-up")
        app.setUpOnce();
    else if (mode == u"dictation")
        startDictation(state);
    else if (mode == u"transcribing" && application.arguments().value(2) == u"early")
        QCoro::connect(state.loadLocalModel(), &app, [&state] { startDictation(state); });
    else if (mode == u"transcribing") {
        QObject::connect(&app, &KestrinApp::workbenchReadyChanged, &app, [&state] { startDictation(state); });
        app.setUpOnce();
    }
    else if (mode == u"settings") {
        app.setUpOnce();
        state.setCleanupLevel(CleanupLevel::polished);
    }
    else if (mode == u"workbench") {
        QObject::connect(&app, &KestrinApp::workbenchReadyChanged, &app,
                         [&app, wav = application.arguments().value(2), picture = application.arguments().value(3)] {
                             handToTheWorkbench(app, wav, picture);
                         });
        app.setUpOnce();
    }
    const int status = application.exec();
    ExitReport::noteQuit();
    return status;
}
