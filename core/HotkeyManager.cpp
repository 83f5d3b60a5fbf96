#include "core/HotkeyManager.h"

// Stand-in until the keyboard tap lands: the tap never becomes active.
HotkeyManager::HotkeyManager(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
    setupEventTap();
}

HotkeyManager::~HotkeyManager()
{
    teardownEventTap();
}

void HotkeyManager::setupEventTap() {}
void HotkeyManager::retryEventTapIfNeeded()
{
    if (!m_eventTapActive)
        setupEventTap();
}
void HotkeyManager::teardownEventTap() {}
