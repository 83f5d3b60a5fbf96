#include "ui/OnboardingFlow.h"

#include "state/AppState.h"

#include <QPointer>
#include <QSettings>

#include <qcoro/qcorotask.h>

OnboardingFlow::OnboardingFlow(AppState *appState, QSettings *userDefaults, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_userDefaults(userDefaults)
{
}

void OnboardingFlow::reachModelStep()
{
    if (m_preparingModel || m_modelStepDone)
        return;
    m_preparingModel = true;
    Q_EMIT preparingModelChanged();
    QCoro::connect(m_appState->startup(), this, [this] {
        m_preparingModel = false;
        m_modelStepDone = true;
        Q_EMIT preparingModelChanged();
        Q_EMIT modelStepDoneChanged();
    });
}

void OnboardingFlow::finish()
{
    m_userDefaults->setValue(QStringLiteral("hasCompletedOnboarding"), true);
    m_userDefaults->sync();
    Q_EMIT onboardingCompleted();
}
