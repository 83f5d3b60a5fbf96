#pragma once

#include "core/Enums.h"
#include "core/TranscriptionHistory.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class ScheduledCall;

// The texts of the tray window's rules, as plain functions.
namespace MenuBarText {

// What the status header shows for a status: its icon, title and one-line hint.
struct StatusHeader {
    enum class Icon { mic, recordingMic, spinner, problem };
    Icon icon = Icon::mic;
    QString title;
    QString hint;
};
// `roleKey` stands where the fn key is named; the hint offers hands-free only where `handsFree` (space
// is heard while the role key is held). `downloadPercent`, when known, follows the loading hint.
// Without `offlineRoadReady` a dictation can paste nothing, and the header says so instead of "Ready".
[[nodiscard]] StatusHeader statusHeader(AppStatus status, const QString &roleKey, bool handsFree,
                                        std::optional<int> downloadPercent, bool offlineRoadReady = true);

// The text of a record wherever it is shown or copied: the cleaned text when present (even empty), else
// the raw text.
[[nodiscard]] QString recordText(const Transcription &record);
// Seconds with one decimal and "s": 2 → "2.0s", 12.34 → "12.3s".
[[nodiscard]] QString durationLabel(double seconds);
// How long ago, short: "now", "42s ago", "5m ago", "3h ago", "2d ago". A time in the future (a clock that
// was set back) reads "now".
[[nodiscard]] QString relativeTime(const QDateTime &then, const QDateTime &now);

} // namespace MenuBarText

// The ten newest records of the history as rows: the text and the line under it (when, and how long).
class RecentTranscriptionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int maxRows = 10;
    enum Role { TextRole = Qt::UserRole + 1, DetailRole };

    RecentTranscriptionsModel(TranscriptionHistory *history, std::function<QDateTime()> now, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return rowCount(); }

    [[nodiscard]] std::optional<Transcription> record(int row) const;
    // The relative times moved on: the detail lines are read again.
    void refreshTimes();

Q_SIGNALS:
    void countChanged();

private:
    QPointer<TranscriptionHistory> m_history;
    std::function<QDateTime()> m_now;
};

// The view state of the tray window: the status header, the recent transcriptions, the commands, and the
// speech model's trouble when it could not be loaded. Everything is read from AppState as it changes.
class MenuBarViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY headerChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY headerChanged)
    Q_PROPERTY(QString statusHint READ statusHint NOTIFY headerChanged)
    Q_PROPERTY(QObject *transcriptions READ transcriptions CONSTANT)
    Q_PROPERTY(bool showClearHistory READ showClearHistory NOTIFY showClearHistoryChanged)
    Q_PROPERTY(bool isMeetingRecording READ isMeetingRecording NOTIFY isMeetingRecordingChanged)
    Q_PROPERTY(QString meetingLabel READ meetingLabel NOTIFY isMeetingRecordingChanged)
    Q_PROPERTY(bool meetingBusy READ meetingBusy NOTIFY meetingBusyChanged)
    Q_PROPERTY(QString modelProblem READ modelProblem NOTIFY modelProblemChanged)
    Q_PROPERTY(bool canRetryModelLoad READ canRetryModelLoad NOTIFY modelProblemChanged)

public:
    // The meeting operations the button runs; each returns when the operation has ended.
    struct MeetingActions {
        std::function<QCoro::Task<>()> start;
        std::function<QCoro::Task<>()> stop;
    };

    MenuBarViewModel(AppState *appState, QString roleKeyName, MeetingActions meetings, QObject *parent = nullptr);
    ~MenuBarViewModel() override;

    // "mic", "recordingMic" or "spinner".
    [[nodiscard]] QString statusIcon() const;
    [[nodiscard]] QString statusTitle() const { return m_header.title; }
    [[nodiscard]] QString statusHint() const { return m_header.hint; }
    [[nodiscard]] RecentTranscriptionsModel *transcriptions() const { return m_rows.get(); }
    [[nodiscard]] bool showClearHistory() const;
    [[nodiscard]] bool isMeetingRecording() const;
    [[nodiscard]] QString meetingLabel() const;
    [[nodiscard]] bool meetingBusy() const { return m_meetingBusy; }
    // Empty unless the speech model failed to load and no load is running.
    [[nodiscard]] QString modelProblem() const { return m_modelProblem; }
    // The speech model is not loaded and no load runs: "Try Again" can start one.
    [[nodiscard]] bool canRetryModelLoad() const { return m_canRetryModelLoad; }

    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void copyText(int row);
    // Starts or stops a meeting; a press while the last one is still under way is ignored, so two quick
    // presses never start two recordings.
    Q_INVOKABLE void toggleMeetingRecording();
    Q_INVOKABLE void retryModelLoad();
    Q_INVOKABLE void openMainWindow() { Q_EMIT openMainWindowRequested(); }
    Q_INVOKABLE void openWorkbench() { Q_EMIT openWorkbenchRequested(); }
    Q_INVOKABLE void quit() { Q_EMIT quitRequested(); }

Q_SIGNALS:
    void headerChanged();
    void showClearHistoryChanged();
    void isMeetingRecordingChanged();
    void meetingBusyChanged();
    void modelProblemChanged();
    void openMainWindowRequested();
    void openWorkbenchRequested();
    void quitRequested();

private:
    void updateHeader();
    void updateModelProblem();
    void setMeetingBusy(bool busy);
    QCoro::Task<> runMeetingToggle();

    QPointer<AppState> m_appState;
    QString m_roleKeyName;
    MeetingActions m_meetings;
    std::unique_ptr<RecentTranscriptionsModel> m_rows;
    std::unique_ptr<ScheduledCall> m_timeRefresh;
    MenuBarText::StatusHeader m_header;
    QString m_modelProblem;
    bool m_canRetryModelLoad = false;
    bool m_hadRows = false;
    bool m_meetingBusy = false;
};
