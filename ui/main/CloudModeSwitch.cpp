#include "ui/main/CloudModeSwitch.h"

#include "state/AppState.h"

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
    }
    Q_EMIT changed();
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

void CloudModeSwitch::request(bool on)
{
    if (!m_appState)
        return;
    if (!on)
        m_appState->setDictationMode(DictationMode::offline);
    else if (m_appState->canUseOnline())
        m_appState->setDictationMode(DictationMode::online);
}
