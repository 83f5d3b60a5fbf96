#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class AppState;
class QSettings;
class ScheduledCall;

// The view state of the onboarding: five steps, each left only by its own button once its gate is open
// (no way back, no skipping). On this desktop the "Accessibility" step is the global key hook (granted once
// the keyboard tap is active), the microphone step asks whether a default input exists, and the model step
// runs the start-up and is done only when the local speech engine is ready; when it failed, the way on stays
// open and the windows then say that the model is missing. Finishing stores
// "hasCompletedOnboarding" and announces onboardingCompleted.
class OnboardingViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Step currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    // The step dots: one per step reached so far is filled.
    Q_PROPERTY(int filledDots READ filledDots NOTIFY currentStepChanged)
    Q_PROPERTY(QString roleKeyName READ roleKeyName CONSTANT)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool showAccessibilityHelp READ showAccessibilityHelp NOTIFY showAccessibilityHelpChanged)
    Q_PROPERTY(QString accessibilityHelp READ accessibilityHelp CONSTANT)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneChanged)
    Q_PROPERTY(bool microphoneMissing READ microphoneMissing NOTIFY microphoneChanged)
    Q_PROPERTY(QString microphoneHelp READ microphoneHelp CONSTANT)
    Q_PROPERTY(ModelState modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(bool downloadSizeKnown READ downloadSizeKnown NOTIFY downloadProgressChanged)
    Q_PROPERTY(double downloadFraction READ downloadFraction NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString modelError READ modelError NOTIFY modelStateChanged)
    Q_PROPERTY(QString modelCardBody READ modelCardBody NOTIFY modelStateChanged)
    Q_PROPERTY(QString finishingCue READ finishingCue NOTIFY finishingCueChanged)

public:
    enum Step { welcome, accessibility, microphone, modelDownload, ready };
    Q_ENUM(Step)
    enum ModelState { notStarted, preparing, modelReady, failed };
    Q_ENUM(ModelState)

    static constexpr std::chrono::milliseconds pollInterval{1500};

    // `hasMicrophone` tells whether a default audio input exists now.
    OnboardingViewModel(AppState *appState, QSettings *userDefaults, std::function<bool()> hasMicrophone,
                        QObject *parent = nullptr);
    ~OnboardingViewModel() override;

    [[nodiscard]] Step currentStep() const { return m_step; }
    [[nodiscard]] int stepCount() const { return int(ready) + 1; }
    [[nodiscard]] QString roleKeyName() const { return m_roleKeyName; }
    [[nodiscard]] bool accessibilityGranted() const { return m_accessibilityGranted; }
    [[nodiscard]] bool showAccessibilityHelp() const { return m_showAccessibilityHelp; }
    [[nodiscard]] QString accessibilityHelp() const;
    [[nodiscard]] bool microphoneGranted() const { return m_microphoneGranted; }
    [[nodiscard]] bool microphoneMissing() const { return m_microphoneMissing; }
    [[nodiscard]] QString microphoneHelp() const;
    [[nodiscard]] ModelState modelState() const { return m_modelState; }
    [[nodiscard]] bool downloadSizeKnown() const;
    [[nodiscard]] double downloadFraction() const;
    [[nodiscard]] QString downloadLabel() const;
    [[nodiscard]] QString modelError() const { return m_modelError; }
    // The model card's text under its title: no "Downloading" while the card shows a failure.
    [[nodiscard]] QString modelCardBody() const;
    // While the step prepares and the download has nothing left to show (the bar is full, or the engine
    // is done) but the start-up still runs: what it is doing. Empty otherwise.
    [[nodiscard]] QString finishingCue() const;
    [[nodiscard]] bool isPolling() const;

    [[nodiscard]] int filledDots() const { return int(m_step) + 1; }

    // Buttons and appearances, in the order the steps use them. A button whose step is not shown or whose
    // gate is closed does nothing.
    Q_INVOKABLE void getStarted();
    Q_INVOKABLE void accessibilityAppeared();
    Q_INVOKABLE void openAccessibilitySettings();
    Q_INVOKABLE void continueFromAccessibility();
    Q_INVOKABLE void microphoneAppeared();
    Q_INVOKABLE void requestMicrophone();
    Q_INVOKABLE void continueFromMicrophone();
    Q_INVOKABLE void retryModel();
    Q_INVOKABLE void continueFromModel();
    Q_INVOKABLE void complete();
    // The view goes away: the poll ends.
    Q_INVOKABLE void stopPolling();

Q_SIGNALS:
    void currentStepChanged();
    void accessibilityGrantedChanged();
    void showAccessibilityHelpChanged();
    void microphoneChanged();
    void modelStateChanged();
    void downloadProgressChanged();
    void finishingCueChanged();
    void onboardingCompleted();

private:
    bool advance(Step from, bool gate);
    void startAccessibilityPolling();
    void pollAccessibility();
    void setAccessibilityGranted(bool granted);
    void checkMicrophone(bool reportMissing);
    void setModelState(ModelState state, QString error = {});
    void modelLoadEnded();

    QPointer<AppState> m_appState;
    QSettings *m_userDefaults;
    std::function<bool()> m_hasMicrophone;
    QString m_roleKeyName;
    Step m_step = welcome;
    bool m_accessibilityGranted = false;
    bool m_showAccessibilityHelp = false;
    bool m_microphoneGranted = false;
    bool m_microphoneMissing = false;
    ModelState m_modelState = notStarted;
    QString m_modelError;
    std::unique_ptr<ScheduledCall> m_pollTimer;
};
