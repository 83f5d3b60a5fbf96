#include "ui/onboarding/OnboardingViewModel.h"

#include "core/HotkeyManager.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/desktop/RoleKey.h"
#include "state/AppState.h"
#include "ui/onboarding/ModelLoadText.h"

#include <QFileInfo>
#include <QSettings>

#include <qcoro/qcorotask.h>

OnboardingViewModel::OnboardingViewModel(AppState *appState, QSettings *userDefaults,
                                         std::function<bool()> hasMicrophone, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_userDefaults(userDefaults)
    , m_hasMicrophone(std::move(hasMicrophone))
    , m_roleKeyName(roleKeyDisplayName(userDefaults))
{
    auto &local = appState->localWhisperSTT();
    connect(&local, &LocalWhisperTranscriptionService::downloadProgressChanged, this,
            &OnboardingViewModel::downloadProgressChanged);
    // The cue after a full bar follows the download, the engine's outcome and the step's state.
    connect(&local, &LocalWhisperTranscriptionService::downloadProgressChanged, this,
            &OnboardingViewModel::finishingCueChanged);
    connect(&local, &LocalWhisperTranscriptionService::loadErrorChanged, this,
            &OnboardingViewModel::finishingCueChanged);
    connect(&local, &LocalWhisperTranscriptionService::isReadyChanged, this, &OnboardingViewModel::finishingCueChanged);
    connect(this, &OnboardingViewModel::modelStateChanged, this, &OnboardingViewModel::finishingCueChanged);
}

OnboardingViewModel::~OnboardingViewModel() = default;

QString OnboardingViewModel::accessibilityHelp() const
{
    const QString settingsFile = m_userDefaults ? m_userDefaults->fileName() : QString();
    return QStringLiteral(
               "Quorvel hears the **%1** key through the X11 display server. If this step stays as it is, the "
               "session is probably a Wayland one: log out, choose an X11 session on the login screen (such as "
               "\"GNOME on Xorg\" or \"Plasma (X11)\") and sign in again.\n\n"
               "Another program may hold the key. To dictate with another key, quit Quorvel, add a line such as "
               "fnRoleKey=Super_R (an X key name) to %2, and start Quorvel again.")
        .arg(m_roleKeyName, settingsFile);
}

QString OnboardingViewModel::microphoneHelp() const
{
    return QStringLiteral("Connect a microphone, or choose one as the input device in your sound settings, then "
                          "press Allow Microphone again.");
}

bool OnboardingViewModel::downloadSizeKnown() const
{
    return m_appState && m_appState->localWhisperSTT().downloadTotalBytes() > 0;
}

double OnboardingViewModel::downloadFraction() const
{
    if (!downloadSizeKnown())
        return 0.0;
    const auto &local = m_appState->localWhisperSTT();
    return qBound(0.0, double(local.downloadedBytes()) / double(local.downloadTotalBytes()), 1.0);
}

QString OnboardingViewModel::downloadLabel() const
{
    if (!m_appState)
        return {};
    const auto &local = m_appState->localWhisperSTT();
    return ModelLoadText::byteProgress(local.downloadedBytes(), local.downloadTotalBytes());
}

bool OnboardingViewModel::isPolling() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

bool OnboardingViewModel::advance(Step from, bool gate)
{
    if (m_step != from || !gate)
        return false;
    m_step = Step(int(from) + 1);
    Q_EMIT currentStepChanged();
    return true;
}

void OnboardingViewModel::getStarted()
{
    advance(welcome, true);
}

void OnboardingViewModel::accessibilityAppeared()
{
    if (!m_appState)
        return;
    setAccessibilityGranted(m_appState->hotkeyManager().eventTapActive());
    startAccessibilityPolling(); // also when already granted: its first tick stops it
}

void OnboardingViewModel::openAccessibilitySettings()
{
    // No settings pane to open here: the card shows how to give Quorvel the key, and the poll goes on.
    if (assignIfChanged(m_showAccessibilityHelp, true))
        Q_EMIT showAccessibilityHelpChanged();
    startAccessibilityPolling();
}

void OnboardingViewModel::startAccessibilityPolling()
{
    if (!m_appState)
        return;
    m_pollTimer = m_appState->environment().clock->callEvery(pollInterval, this, [this] { pollAccessibility(); });
}

void OnboardingViewModel::pollAccessibility()
{
    if (!m_appState)
        return;
    HotkeyManager &hotkeys = m_appState->hotkeyManager();
    hotkeys.retryEventTapIfNeeded();
    setAccessibilityGranted(hotkeys.eventTapActive());
    if (m_accessibilityGranted)
        stopPolling();
}

void OnboardingViewModel::stopPolling()
{
    if (m_pollTimer)
        m_pollTimer->cancel();
}

void OnboardingViewModel::setAccessibilityGranted(bool granted)
{
    if (assignIfChanged(m_accessibilityGranted, granted))
        Q_EMIT accessibilityGrantedChanged();
}

void OnboardingViewModel::continueFromAccessibility()
{
    advance(accessibility, m_accessibilityGranted);
}

void OnboardingViewModel::checkMicrophone(bool reportMissing)
{
    const bool present = m_hasMicrophone && m_hasMicrophone();
    bool changed = false;
    // On appearance only a found device changes anything; asking again also says when there is none.
    if (present || reportMissing)
        changed = assignIfChanged(m_microphoneGranted, present);
    if (reportMissing)
        changed = assignIfChanged(m_microphoneMissing, !present) || changed;
    else if (present)
        changed = assignIfChanged(m_microphoneMissing, false) || changed;
    if (changed)
        Q_EMIT microphoneChanged();
}

void OnboardingViewModel::microphoneAppeared()
{
    checkMicrophone(false);
}

void OnboardingViewModel::requestMicrophone()
{
    if (m_step == microphone)
        checkMicrophone(true);
}

void OnboardingViewModel::continueFromMicrophone()
{
    if (!m_appState || !advance(microphone, m_microphoneGranted))
        return;
    setModelState(preparing);
    QCoro::connect(m_appState->startup(), this, [this] { modelLoadEnded(); });
}

void OnboardingViewModel::retryModel()
{
    if (!m_appState || m_step != modelDownload || m_modelState != failed)
        return;
    setModelState(preparing);
    QCoro::connect(m_appState->loadLocalModel(), this, [this] { modelLoadEnded(); });
}

void OnboardingViewModel::modelLoadEnded()
{
    if (!m_appState)
        return;
    // The start-up reports nothing: what counts is whether the local engine is ready now.
    const auto &local = m_appState->localWhisperSTT();
    if (local.isReady()) {
        setModelState(modelReady);
        return;
    }
    const auto location = local.modelLocation();
    const QString error = local.loadError().isEmpty() ? QStringLiteral("unknown error") : local.loadError();
    setModelState(failed, ModelLoadText::failureMessage(error, location,
                                                        location && QFileInfo::exists(location->localPath)));
}

void OnboardingViewModel::setModelState(ModelState state, QString error)
{
    if (m_modelState == state && m_modelError == error)
        return;
    m_modelState = state;
    m_modelError = std::move(error);
    Q_EMIT modelStateChanged();
}

QString OnboardingViewModel::modelCardBody() const
{
    if (m_modelState == failed)
        return QStringLiteral("Offline mode needs the speech recognition model.");
    return QStringLiteral("Downloading the speech recognition model.\nThis only happens once.");
}

QString OnboardingViewModel::finishingCue() const
{
    if (!m_appState || m_modelState != preparing)
        return {};
    const auto &local = m_appState->localWhisperSTT();
    // The model's outcome is known; the rest of the start-up looks for the local cleanup server.
    if (local.isReady() || !local.loadError().isEmpty())
        return QStringLiteral("Checking for Ollama…");
    if (downloadSizeKnown() && local.downloadedBytes() >= local.downloadTotalBytes())
        return QStringLiteral("Loading the speech model…");
    return {};
}

void OnboardingViewModel::continueFromModel()
{
    // A failed model does not hold the first run: the windows then say it is missing and offer the retry.
    advance(modelDownload, m_modelState == modelReady || m_modelState == failed);
}

void OnboardingViewModel::complete()
{
    if (m_step != ready)
        return;
    stopPolling();
    m_userDefaults->setValue(QStringLiteral("hasCompletedOnboarding"), true);
    m_userDefaults->sync();
    Q_EMIT onboardingCompleted();
}
