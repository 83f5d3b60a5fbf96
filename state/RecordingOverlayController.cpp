#include "state/RecordingOverlayController.h"

#include "state/AppState.h"
#include "core/AudioRecordingService.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/KeyboardTap.h"
#include "platform/Observable.h"
#include "platform/OverlayWindow.h"

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
const QString kProcessing = u"Processing..."_s;
const QString kTakingLonger = u"Taking a little longer..."_s;
const QString kNothingPasted = u"Nothing will be pasted"_s;
// Short enough for the capsule; the history entry names the application.
const QString kNotPasted = u"Not pasted: see history"_s;
const QString kOfflineModeLabel = u"Free"_s;
const QString kOnlineModeLabel = u"Enhanced"_s;
} // namespace

// --- view state -----------------------------------------------------------------------------------------

RecordingOverlayModel::RecordingOverlayModel(Inputs inputs, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_clock(clock)
    , m_processingMessage(kProcessing)
{
    m_modeLabel = m_inputs.modeLabel ? m_inputs.modeLabel() : kOfflineModeLabel;
    m_notReady = m_inputs.roadReady && !m_inputs.roadReady();
    // The processing's start changes no message ("Processing..." stays): it still brings the spinner.
    connect(this, &RecordingOverlayModel::processingVisibleChanged, this, &RecordingOverlayModel::showsSpinnerChanged);
    connect(this, &RecordingOverlayModel::processingMessageChanged, this, &RecordingOverlayModel::showsSpinnerChanged);
    m_timer = m_clock.callEvery(kTickInterval, this, [this] { tick(); });
}

void RecordingOverlayModel::onAppear()
{
    // The view is bound by now, so the change is animated: the capsule springs in from 80 %, and the mode
    // tag follows a moment later.
    if (assignIfChanged(m_appear, true))
        Q_EMIT appearChanged();
    m_modeLabelReveal = m_clock.callAfter(kModeLabelDelay, this, [this] {
        if (assignIfChanged(m_showModeLabelAnimated, true))
            Q_EMIT showModeLabelAnimatedChanged();
    });
}

RecordingOverlayModel::~RecordingOverlayModel() = default;

double RecordingOverlayModel::barHeight(float audioLevel, int index, int barCount)
{
    const float raw = audioLevel * 4.0f + float(index) * 0.12f;
    const float clamped = raw <= 0.0f ? 0.0f : (raw > 1.0f ? 1.0f : raw);
    const float centre = float(barCount - 1) / 2.0f;
    const float weight = 1.0f - 0.6f * std::fabs(float(index) - centre) / centre;
    return double(clamped * weight) * 22.0 + 4.0;
}

QList<qreal> RecordingOverlayModel::barHeights() const
{
    QList<qreal> heights;
    heights.reserve(kBarCount);
    for (int i = 0; i < kBarCount; ++i)
        heights.append(barHeight(m_currentLevel, i, kBarCount));
    return heights;
}

bool RecordingOverlayModel::showsLocalModeTag() const
{
    // The warning takes the tag's place: "Local mode" would promise a dictation that cannot happen.
    return m_modeLabel == kOfflineModeLabel && !m_notReady;
}

void RecordingOverlayModel::showNothingPasted()
{
    if (m_nothingPasted)
        return;
    // The recording could not become text: the tag says the road is not ready.
    if (assignIfChanged(m_notReady, true))
        Q_EMIT tagChanged();
    showNotice(kNothingPasted);
}

void RecordingOverlayModel::showNotice(const QString &message)
{
    if (m_nothingPasted)
        return;
    m_nothingPasted = true;
    if (assignIfChanged(m_processingVisible, true))
        Q_EMIT processingVisibleChanged();
    m_processingStart.reset();
    m_processingMessage = message;
    Q_EMIT processingMessageChanged();
}

void RecordingOverlayModel::cancel()
{
    if (m_inputs.onCancel)
        m_inputs.onCancel();
}

void RecordingOverlayModel::stop()
{
    if (m_inputs.onStop)
        m_inputs.onStop();
}

void RecordingOverlayModel::tick()
{
    // The level changes with every microphone buffer; the bars animate their own heights.
    const float level = m_inputs.audioLevel ? m_inputs.audioLevel() : 0.0f;
    if (assignIfChanged(m_currentLevel, level))
        Q_EMIT currentLevelChanged();

    if (assignIfChanged(m_controlsVisible, m_inputs.showControls && m_inputs.showControls()))
        Q_EMIT controlsVisibleChanged();
    if (assignIfChanged(m_timeWarningVisible, m_inputs.showTimeWarning && m_inputs.showTimeWarning()))
        Q_EMIT timeWarningVisibleChanged();
    if (m_nothingPasted)
        return; // the final notice stays as it is until the overlay goes

    const bool processing = m_inputs.isProcessing && m_inputs.isProcessing();
    if (assignIfChanged(m_processingVisible, processing)) {
        Q_EMIT processingVisibleChanged();
        m_processingStart = processing ? std::optional(m_clock.monotonicNow()) : std::nullopt;
        setProcessingMessage(kProcessing);
    }
    if (m_processingVisible && m_processingStart) {
        const bool takingLonger = m_clock.monotonicNow() - *m_processingStart > kLongProcessing;
        setProcessingMessage(takingLonger ? kTakingLonger : kProcessing);
    }

    const QString modeLabel = m_inputs.modeLabel ? m_inputs.modeLabel() : kOfflineModeLabel;
    if (assignIfChanged(m_modeLabel, modeLabel)) {
        Q_EMIT modeLabelChanged();
        Q_EMIT tagChanged();
    }
    if (assignIfChanged(m_notReady, m_inputs.roadReady && !m_inputs.roadReady()))
        Q_EMIT tagChanged();
}

void RecordingOverlayModel::setProcessingMessage(const QString &message)
{
    if (assignIfChanged(m_processingMessage, message))
        Q_EMIT processingMessageChanged();
}

// --- controller -----------------------------------------------------------------------------------------

RecordingOverlayController::RecordingOverlayController(AppState *appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{
}

RecordingOverlayController::~RecordingOverlayController()
{
    QObject::disconnect(m_escapeMonitor);
    if (m_panel)
        m_panel->close();
}

bool RecordingOverlayController::isFadingOut() const
{
    return m_fadeOut && m_fadeOut->isActive();
}

void RecordingOverlayController::show()
{
    assertGuiThread();
    if (!m_appState || (m_view && !isFadingOut()))
        return;
    // A recording that starts while the last overlay still fades gets a fresh one of its own.
    removePanel();

    controlsVisible = false;
    const AppEnvironment &env = m_appState->environment();

    // Each input answers its neutral value once the controller or the state is gone.
    QPointer<AppState> state = m_appState;
    QPointer<RecordingOverlayController> weak(this);
    RecordingOverlayModel::Inputs inputs;
    inputs.audioLevel = [state] { return state ? state->recorder().audioLevel() : 0.0f; };
    inputs.showControls = [weak] { return weak && weak->controlsVisible; };
    inputs.showTimeWarning = [state] { return state && state->showTimeWarning(); };
    inputs.isProcessing = [weak] { return weak && weak->isProcessing; };
    inputs.modeLabel = [state] {
        return state && state->dictationMode() == DictationMode::online ? kOnlineModeLabel : kOfflineModeLabel;
    };
    inputs.roadReady = [state] { return !state || state->offlineRoadReady(); };
    inputs.onCancel = [state] {
        if (state)
            state->cancelRecording();
    };
    inputs.onStop = [state] {
        if (state)
            state->stopRecordingAndProcess();
    };
    m_view = std::make_unique<RecordingOverlayModel>(std::move(inputs), *env.clock);

    if (env.makeOverlayWindow)
        m_panel = env.makeOverlayWindow();
    if (m_panel)
        m_panel->present(m_view.get());
    m_view->onAppear();

    if (env.keyboardTap)
        m_escapeMonitor = connect(env.keyboardTap, &KeyboardTap::escapePressed, this,
                                  &RecordingOverlayController::handleEscape);
}

void RecordingOverlayController::hide()
{
    assertGuiThread();
    isProcessing = false;
    QObject::disconnect(m_escapeMonitor);
    m_escapeMonitor = {};
    if (!m_view || isFadingOut())
        return;
    if (!m_appState) { // no clock to time the fade with: gone at once
        removePanel();
        controlsVisible = false;
        return;
    }
    Clock &clock = *m_appState->environment().clock;
    const auto fade = [this, &clock] {
        if (m_panel)
            m_panel->fadeOut();
        m_fadeOut = clock.callAfter(kFadeOutDuration, this, [this] {
            removePanel();
            controlsVisible = false;
        });
    };
    // A new recording during the notice gets an overlay of its own, as during a fade-out.
    if (m_view->showsNothingPasted())
        m_fadeOut = clock.callAfter(kNoticeDuration, this, fade);
    else
        fade();
}

void RecordingOverlayController::showNothingPasted()
{
    if (m_view && !isFadingOut())
        m_view->showNothingPasted();
}

void RecordingOverlayController::showNotPasted(const QString &message)
{
    if (!m_appState || (m_view && !isFadingOut()))
        return;
    show();
    if (!m_view)
        return;
    m_view->showNotice(message.isEmpty() ? kNotPasted : message);
    hide();
}

void RecordingOverlayController::handleEscape()
{
    // The keyboard tap reports from inside its own event handling: cancel from the event loop instead.
    QPointer<RecordingOverlayController> weak(this);
    postToGuiThread(this, [weak] {
        if (weak && weak->m_appState)
            weak->m_appState->cancelRecording();
    });
}

void RecordingOverlayController::removePanel()
{
    m_fadeOut.reset();
    if (m_panel)
        m_panel->close();
    m_panel.reset();
    m_view.reset();
}
