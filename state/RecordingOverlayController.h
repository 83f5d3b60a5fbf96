#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class Clock;
class OverlayWindow;
class ScheduledCall;

// The state of one showing of the overlay's view: what it displays, refreshed from its inputs on a 20 Hz
// tick (it polls; nothing pushes into it). The QML view binds to these properties and animates their
// changes; every decision about what to show is made here.
class RecordingOverlayModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float currentLevel READ currentLevel NOTIFY currentLevelChanged)
    Q_PROPERTY(QList<qreal> barHeights READ barHeights NOTIFY currentLevelChanged)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY controlsVisibleChanged)
    Q_PROPERTY(bool timeWarningVisible READ timeWarningVisible NOTIFY timeWarningVisibleChanged)
    Q_PROPERTY(bool processingVisible READ processingVisible NOTIFY processingVisibleChanged)
    Q_PROPERTY(QString processingMessage READ processingMessage NOTIFY processingMessageChanged)
    Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY modeLabelChanged)
    Q_PROPERTY(bool showsLocalModeTag READ showsLocalModeTag NOTIFY tagChanged)
    Q_PROPERTY(bool showsNotReadyTag READ showsNotReadyTag NOTIFY tagChanged)
    Q_PROPERTY(bool showsSpinner READ showsSpinner NOTIFY showsSpinnerChanged)
    Q_PROPERTY(bool appear READ appear NOTIFY appearChanged)
    Q_PROPERTY(bool showModeLabelAnimated READ showModeLabelAnimated NOTIFY showModeLabelAnimatedChanged)

public:
    static constexpr int kBarCount = 7;
    static constexpr std::chrono::milliseconds kTickInterval{50};
    static constexpr std::chrono::milliseconds kModeLabelDelay{200};
    static constexpr std::chrono::seconds kLongProcessing{5};

    // What the view reads on every tick and the two actions of its buttons. Each input answers its
    // neutral value when what it reads is gone.
    struct Inputs {
        std::function<float()> audioLevel;
        std::function<bool()> showControls;
        std::function<bool()> showTimeWarning;
        std::function<bool()> isProcessing;
        std::function<QString()> modeLabel;
        // False while the dictation can paste nothing (its speech model is not loaded).
        std::function<bool()> roadReady;
        std::function<void()> onCancel;
        std::function<void()> onStop;
    };

    RecordingOverlayModel(Inputs inputs, Clock &clock, QObject *parent = nullptr);
    ~RecordingOverlayModel() override;

    // Height in points of bar `index` of `barCount` (at least 2) for a level: a fixed rising profile under
    // the level, weighted towards the centre, from 4 up to 26.
    [[nodiscard]] static double barHeight(float audioLevel, int index, int barCount);

    [[nodiscard]] float currentLevel() const { return m_currentLevel; }
    [[nodiscard]] QList<qreal> barHeights() const;
    [[nodiscard]] bool controlsVisible() const { return m_controlsVisible; }
    [[nodiscard]] bool timeWarningVisible() const { return m_timeWarningVisible; }
    [[nodiscard]] bool processingVisible() const { return m_processingVisible; }
    [[nodiscard]] QString processingMessage() const { return m_processingMessage; }
    [[nodiscard]] QString modeLabel() const { return m_modeLabel; }
    [[nodiscard]] bool showsLocalModeTag() const;
    [[nodiscard]] bool showsNotReadyTag() const { return m_notReady; }
    [[nodiscard]] bool showsSpinner() const { return m_processingVisible && !m_nothingPasted; }
    [[nodiscard]] bool showsNothingPasted() const { return m_nothingPasted; }
    [[nodiscard]] bool appear() const { return m_appear; }
    [[nodiscard]] bool showModeLabelAnimated() const { return m_showModeLabelAnimated; }

    Q_INVOKABLE void cancel();
    Q_INVOKABLE void stop();

    // The window shows the view: starts the appear animation and the mode tag's reveal.
    void onAppear();

    // One poll of the inputs (the tick runs it every kTickInterval).
    void tick();
    // The recording ended and will paste nothing: the capsule says so in place of the spinner and keeps
    // saying it, whatever the inputs report, until it goes.
    void showNothingPasted();
    // The same with `message` in place of "Nothing will be pasted", and no not-ready tag.
    void showNotice(const QString &message);

Q_SIGNALS:
    void currentLevelChanged();
    void controlsVisibleChanged();
    void timeWarningVisibleChanged();
    void processingVisibleChanged();
    void processingMessageChanged();
    // With either of the two above: the spinner follows the processing and its final notice.
    void showsSpinnerChanged();
    void modeLabelChanged();
    void tagChanged();
    void appearChanged();
    void showModeLabelAnimatedChanged();

private:
    void setProcessingMessage(const QString &message);

    Inputs m_inputs;
    Clock &m_clock;
    std::unique_ptr<ScheduledCall> m_timer;
    std::unique_ptr<ScheduledCall> m_modeLabelReveal;

    float m_currentLevel = 0.0f;
    bool m_controlsVisible = false;
    bool m_timeWarningVisible = false;
    bool m_appear = false;
    bool m_showModeLabelAnimated = false;
    bool m_processingVisible = false;
    bool m_notReady = false;
    bool m_nothingPasted = false;
    std::optional<std::chrono::nanoseconds> m_processingStart;
    QString m_processingMessage;
    QString m_modeLabel;
};

// Owns the floating recording overlay: shows it when a recording starts, fades it out when the dictation
// ends, and turns Escape into a cancel while it shows. The recording control writes its two flags.
class RecordingOverlayController : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFadeOutDuration{120};
    // How long "Nothing will be pasted" stays readable before the fade-out starts.
    static constexpr std::chrono::milliseconds kNoticeDuration{1800};

    explicit RecordingOverlayController(AppState *appState, QObject *parent = nullptr);
    ~RecordingOverlayController() override;

    // Shows a fresh overlay unless one shows already. A show during the fade-out of the previous one
    // cancels that fade, so the new recording has its overlay, its buttons and Escape.
    void show();
    // Fades the overlay out and stops listening for Escape.
    void hide();
    // Escape went down somewhere while the overlay shows: cancel the recording, soon, on this thread.
    void handleEscape();
    // The stopped recording will paste nothing: the overlay says so, and a following hide() leaves the
    // notice up for kNoticeDuration before the fade-out.
    void showNothingPasted();
    // A pasted dictation has not reached the application: an overlay of its own says so for kNoticeDuration
    // (the dictation's has gone by then), with `message`, or "Not pasted: see history" when empty. A
    // recording under way keeps its overlay; the history says it.
    void showNotPasted(const QString &message = {});

    // The overlay exists (shown or fading out).
    [[nodiscard]] bool hasPanel() const { return m_view != nullptr; }
    [[nodiscard]] bool isFadingOut() const;
    // The view state of the current showing; null while hidden.
    [[nodiscard]] RecordingOverlayModel *view() const { return m_view.get(); }

    bool controlsVisible = false; // the cancel and stop buttons of a hands-free recording
    bool isProcessing = false;    // the spinner in place of the waveform

private:
    void removePanel();

    QPointer<AppState> m_appState;
    std::unique_ptr<RecordingOverlayModel> m_view;
    std::unique_ptr<OverlayWindow> m_panel;
    std::unique_ptr<ScheduledCall> m_fadeOut;
    QMetaObject::Connection m_escapeMonitor;
};
