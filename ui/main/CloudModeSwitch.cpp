#include "ui/main/CloudModeSwitch.h"

#include "core/LocalWhisperTranscriptionService.h"
#include "platform/Async.h"
#include "state/AppState.h"
#include "ui/onboarding/ModelLoadText.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

void CloudModeSwitch::setAppState(AppState *state)
{
    if (m_appState == state)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = state;
    if (state) {
        connect(state, &AppState::dictationModeChanged, this, &CloudModeSwitch::changed);
        connect(state, &AppState::canUseOnlineChanged, this, &CloudModeSwitch::changed);
        connect(state, &AppState::dictationModeChanged, this, &CloudModeSwitch::modelChanged);
        connect(state, &AppState::statusChanged, this, &CloudModeSwitch::modelChanged);
        auto *local = &state->localWhisperSTT();
        connect(local, &TranscriptionProvider::isReadyChanged, this, &CloudModeSwitch::modelChanged);
        connect(local, &LocalWhisperTranscriptionService::loadErrorChanged, this, &CloudModeSwitch::modelChanged);
        connect(local, &LocalWhisperTranscriptionService::downloadProgressChanged, this, &CloudModeSwitch::modelChanged);
    }
    Q_EMIT changed();
    Q_EMIT modelChanged();
}

bool CloudModeSwitch::canUseOnline() const
{
    return m_appState && m_appState->canUseOnline();
}

bool CloudModeSwitch::isOn() const
{
    return m_appState && m_appState->isOnline();
}

bool CloudModeSwitch::isEnabled() const
{
    return canUseOnline() || isOn();
}

bool CloudModeSwitch::showsSignInHint() const
{
    return !canUseOnline() && !isOn();
}

QString CloudModeSwitch::statusText() const
{
    return isOn() ? u"Fast transcription with AI cleanup. Uses credits."_s
                  : u"Cloud mode is off. Using local transcription — free, but slower with no AI cleanup."_s;
}

QString CloudModeSwitch::modelNotice() const
{
    if (!m_appState || m_appState->offlineRoadReady())
        return {};
    if (m_appState->status() == AppStatus::loadingModel) {
        const auto &local = m_appState->localWhisperSTT();
        const auto percent = ModelLoadText::percent(local.downloadedBytes(), local.downloadTotalBytes());
        return percent ? u"Loading the speech model... %1%"_s.arg(*percent) : u"Loading the speech model..."_s;
    }
    return u"The speech model is not loaded: dictations are recorded, but nothing is pasted."_s;
}

QString CloudModeSwitch::modelDetail() const
{
    if (!canRetryModelLoad())
        return {};
    const auto &local = m_appState->localWhisperSTT();
    if (local.loadError().isEmpty())
        return {};
    const auto location = local.modelLocation();
    return ModelLoadText::failureMessage(local.loadError(), location,
                                         location && QFileInfo::exists(location->localPath));
}

bool CloudModeSwitch::canRetryModelLoad() const
{
    return m_appState && !m_appState->offlineRoadReady() && m_appState->status() != AppStatus::loadingModel;
}

void CloudModeSwitch::retryModelLoad()
{
    if (canRetryModelLoad())
        detach(m_appState->loadLocalModel());
}

void CloudModeSwitch::request(bool on)
{
    if (!m_appState)
        return;
    if (!on)
        m_appState->setDictationMode(DictationMode::offline);
    else if (m_appState->canUseOnline())
        m_appState->setDictationMode(DictationMode::online);
}
