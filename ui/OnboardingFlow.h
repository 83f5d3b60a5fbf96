#pragma once

#include <QObject>

class AppState;
class QSettings;

// What the onboarding needs beyond its pages: it runs the start-up itself when it reaches the speech model
// step, and when the user finishes it records that in the user defaults and announces "onboardingCompleted".
class OnboardingFlow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool preparingModel READ preparingModel NOTIFY preparingModelChanged)
    Q_PROPERTY(bool modelStepDone READ modelStepDone NOTIFY modelStepDoneChanged)

public:
    OnboardingFlow(AppState *appState, QSettings *userDefaults, QObject *parent = nullptr);

    [[nodiscard]] bool preparingModel() const { return m_preparingModel; }
    [[nodiscard]] bool modelStepDone() const { return m_modelStepDone; }

    Q_INVOKABLE void reachModelStep();
    Q_INVOKABLE void finish();

Q_SIGNALS:
    void preparingModelChanged();
    void modelStepDoneChanged();
    void onboardingCompleted();

private:
    AppState *m_appState;
    QSettings *m_userDefaults;
    bool m_preparingModel = false;
    bool m_modelStepDone = false;
};
