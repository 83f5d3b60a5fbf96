#include "state/AppState.h"

#include "core/AudioRecordingService.h"
#include "core/Chime.h"
#include "core/ContextCapture.h"
#include "core/PipelineLog.h"
#include "state/RecordingOverlayController.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/Observable.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

std::chrono::milliseconds toMilliseconds(double seconds)
{
    return std::chrono::milliseconds(qint64(seconds * 1000.0));
}

} // namespace

void AppState::handleFnDown()
{
    assertGuiThread();
    if (m_status == AppStatus::transcribing || m_status == AppStatus::loadingModel)
        return;
    if (m_status == AppStatus::recording) {
        // A second press ends a hands-free recording, or a held one during its release grace.
        stopRecordingAndProcess();
        return;
    }

    setAppContext(m_contextCapture->currentAppContext());
    setContextScreenshot(m_contextCapture->captureFrontmostWindowJPEG());
    const std::optional<TextContext> textContext = m_contextCapture->captureTextContext();
    setContextAccessibilityText(textContext ? textContext->promptText() : std::nullopt);

    startRecording();
    if (m_status != AppStatus::recording)
        return;
    setShowRecordingWidget(true);
    if (m_overlayController)
        m_overlayController->show();
}

void AppState::handleFnUp(bool spaceHeld)
{
    assertGuiThread();
    if (m_status != AppStatus::recording)
        return;
    if (spaceHeld) {
        // Hands-free: the recording goes on until fn, the overlay's buttons, Escape or the limit end it.
        if (m_overlayController)
            m_overlayController->controlsVisible = true;
        return;
    }
    m_graceTask = m_env.clock->callAfter(toMilliseconds(releaseGracePeriod), this, [this] {
        stopRecordingAndProcess();
    });
}

void AppState::startRecording()
{
    if (!m_recorder->startRecording()) {
        printConsoleLine(u"Failed to start recording"_s);
        return;
    }
    setStatus(AppStatus::recording);
    playChime(330, 440, 0.02f);
    armRecordingTimers();
}

void AppState::armRecordingTimers()
{
    m_recordingTimeoutTask.reset();
    m_timeWarningTask.reset();
    setShowTimeWarning(false);

    m_timeWarningTask = m_env.clock->callAfter(toMilliseconds(maxRecordingDuration - timeWarningLeadTime), this,
                                               [this] {
                                                   if (m_status == AppStatus::recording)
                                                       setShowTimeWarning(true);
                                               });
    m_recordingTimeoutTask = m_env.clock->callAfter(toMilliseconds(maxRecordingDuration), this, [this] {
        if (m_status == AppStatus::recording)
            stopRecordingAndProcess();
    });
}

void AppState::cancelRecordingTimers()
{
    m_graceTask.reset();
    m_recordingTimeoutTask.reset();
    m_timeWarningTask.reset();
    setShowTimeWarning(false);
}

void AppState::hideOverlay()
{
    if (m_overlayController)
        m_overlayController->hide();
}

void AppState::stopRecordingAndProcess()
{
    assertGuiThread();
    // The overlay's stop, a late grace or limit call and a second fn press all end up here; only a running
    // recording has anything to stop.
    if (m_status != AppStatus::recording)
        return;
    cancelRecordingTimers();

    const std::optional<QString> audioPath = m_recorder->stopRecording();
    if (!audioPath) {
        setStatus(AppStatus::idle);
        setShowRecordingWidget(false);
        hideOverlay();
        return;
    }

    const double duration = m_recorder->recordingDuration();
    if (duration < minimumRecordingDuration) {
        qCInfo(lcPipeline, "[PIPELINE] Recording too short (%ss < %fs) — skipping transcription",
               qUtf8Printable(formatSeconds(duration, 2)), minimumRecordingDuration);
        // Nobody will ever read it: it must not linger in the temporary folder.
        QFile::remove(*audioPath);
        setStatus(AppStatus::idle);
        setShowRecordingWidget(false);
        hideOverlay();
        return;
    }

    setShowRecordingWidget(false);
    if (m_overlayController) {
        m_overlayController->controlsVisible = false;
        m_overlayController->isProcessing = true;
        // The recording still goes through the road (the Workbench keeps it, the log says why it failed),
        // but the user learns at once that no text will come.
        if (!offlineRoadReady())
            m_overlayController->showNothingPasted();
    }
    setStatus(AppStatus::transcribing);
    playChime(440, 330, 0.015f);

    std::optional<QByteArray> windowPicture = m_contextScreenshot;
    std::optional<AppContext> context = m_appContext;
    std::optional<QString> screenText = m_contextAccessibilityText;
    const QString appName = context ? context->appName : u"unknown"_s;
    setContextScreenshot(std::nullopt);
    setAppContext(std::nullopt);
    setContextAccessibilityText(std::nullopt);

    if (screenText)
        qCInfo(lcPipeline, "[PIPELINE] Accessibility text captured (%lld chars)", perceivedLength(*screenText));

    detach(processRecording(*audioPath, std::move(context), appName, std::move(windowPicture),
                            std::move(screenText)));
}

void AppState::cancelRecording()
{
    assertGuiThread();
    if (m_status != AppStatus::recording)
        return;
    cancelRecordingTimers();
    if (const std::optional<QString> audioPath = m_recorder->stopRecording())
        QFile::remove(*audioPath);
    m_recorder->setOnAudioChunk({});
    setShowRecordingWidget(false);
    hideOverlay();
    setStatus(AppStatus::idle);
    playChime(300, 220, 0.015f);
}

void AppState::handleRecordingFailed(const QString &error)
{
    assertGuiThread();
    if (m_status != AppStatus::recording)
        return;
    cancelRecordingTimers();
    m_recorder->setOnAudioChunk({});
    setShowRecordingWidget(false);
    hideOverlay();
    setStatus(AppStatus::idle);
    qCWarning(lcPipeline, "[PIPELINE] Recording failed: %s", qUtf8Printable(error));
}
