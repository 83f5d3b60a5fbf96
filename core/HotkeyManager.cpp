#include "core/HotkeyManager.h"

#include "platform/Async.h"
#include "platform/KeyboardTap.h"
#include "platform/Logging.h"
#include "platform/Observable.h"

QUORVEL_LOGGING_CATEGORY(lcHotkey, "HotkeyManager")

HotkeyManager::HotkeyManager(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_tap(env.keyboardTap)
{
    setupEventTap();
}

HotkeyManager::~HotkeyManager()
{
    teardownEventTap();
}

void HotkeyManager::setupEventTap()
{
    assertGuiThread();
    if (!m_tap || !m_tap->hasInputAccess())
        qCCritical(lcHotkey, "Accessibility permission not yet granted — prompting user");

    // Creation is attempted even without access: the answer comes from the attempt itself.
    if (!m_tap || !m_tap->start()) {
        qCCritical(lcHotkey, "Failed to create event tap — grant Accessibility permission in System Settings > "
                             "Privacy & Security > Accessibility");
        setEventTapActive(false);
        return;
    }

    m_tapCreated = true;
    if (!m_tapConnection) {
        m_tapConnection = connect(m_tap, &KeyboardTap::keyEvent, this,
                                  [this](KeyEvent event) { handleEvent(event); });
    }
    setEventTapActive(true);
    qCInfo(lcHotkey, "Event tap created — listening for fn key");
}

void HotkeyManager::retryEventTapIfNeeded()
{
    if (m_eventTapActive)
        return;
    qCInfo(lcHotkey, "Retrying event tap creation...");
    setupEventTap();
}

void HotkeyManager::teardownEventTap()
{
    disconnect(m_tapConnection);
    m_tapConnection = {};
    if (m_tapCreated && m_tap)
        m_tap->stop();
    m_tapCreated = false;
}

KeyVerdict HotkeyManager::handleEvent(const KeyEvent &event)
{
    assertGuiThread();
    const HotkeyDecision decision = decideHotkeyEvent(event.type, event.keyCode, event.flags, m_state);
    if (decision.reenableTap && m_tapCreated && m_tap)
        m_tap->reenable();
    setState(decision.state);
    if (!decision.debugLine.isEmpty())
        qCDebug(lcHotkey, "%s", qUtf8Printable(decision.debugLine));
    if (decision.post)
        post(*decision.post);
    return decision.verdict;
}

void HotkeyManager::setEventTapActive(bool active)
{
    if (assignIfChanged(m_eventTapActive, active))
        Q_EMIT eventTapActiveChanged();
}

void HotkeyManager::setState(HotkeyState state)
{
    const HotkeyState old = std::exchange(m_state, state);
    if (old.fnKeyDown != state.fnKeyDown)
        Q_EMIT fnKeyDownChanged();
    if (old.spacePressedDuringFn != state.spacePressedDuringFn)
        Q_EMIT spacePressedDuringFnChanged();
    if (old.otherKeysDuringFn != state.otherKeysDuringFn)
        Q_EMIT otherKeysDuringFnChanged();
}

void HotkeyManager::post(HotkeyPost post)
{
    // The callback is looked up when the posted work runs: one cleared in between is not called.
    postToGuiThread(this, [this, post] {
        switch (post.callback) {
        case HotkeyCallback::FnDown:
            if (m_onFnDown)
                m_onFnDown();
            break;
        case HotkeyCallback::FnUp:
            if (m_onFnUp)
                m_onFnUp(post.spaceHeld);
            break;
        case HotkeyCallback::FnCancelled:
            if (m_onFnCancelled)
                m_onFnCancelled();
            break;
        case HotkeyCallback::Invalid:
            break;
        }
    });
}
