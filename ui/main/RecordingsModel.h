#pragma once

#include "state/AppState.h"

#include "ui/main/InPlaceListModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

class ScheduledCall;

// "0:05", "1:02:05": a meeting's elapsed whole seconds, hours only from the first hour on.
[[nodiscard]] QString elapsedText(double seconds);
// The level bar's width for a microphone level from 0 to 1: 200 pixels at full level, never under 4.
[[nodiscard]] double levelBarWidth(double level);

// The past meetings for the recordings tab, following AppState's list in place by meeting id.
class MeetingListModel : public InPlaceListModel<MeetingRecord>
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MeetingIdRole = Qt::UserRole + 1,
        TitleRole,
        DateRole,
        DurationRole,
        IsCompletedRole,
        StatusRole,
        TranscriptRole,
    };

    using InPlaceListModel::InPlaceListModel;
    [[nodiscard]] AppState *appState() const { return m_appState; }
    void setAppState(AppState *state);
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void appStateChanged();
    void countChanged();

private:
    void sync();

    QPointer<AppState> m_appState;
};

// The recordings tab's own state: the last failed start (or a meeting that ended without a recording) and
// the elapsed seconds counted from this tab's own start, one tick a second on the clock while that meeting
// records. The meeting itself is AppState's.
class RecordingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString recordingError READ recordingError NOTIFY recordingErrorChanged)
    Q_PROPERTY(bool showsPermissionNotice READ showsPermissionNotice NOTIFY recordingErrorChanged)
    Q_PROPERTY(QString elapsedText READ elapsedTextNow NOTIFY elapsedChanged)
    Q_PROPERTY(bool showsLoadingMeetings READ showsLoadingMeetings NOTIFY listStateChanged)
    // A meeting stopped without a session was kept on this computer: the tab says so in the transcript's
    // place, with a way to its file, until the next start or sign-in.
    Q_PROPERTY(bool showsLocalMeetingNotice READ showsLocalMeetingNotice NOTIFY listStateChanged)
    Q_PROPERTY(QString localMeetingText READ localMeetingText NOTIFY listStateChanged)
    // "Recording stopped: <cause>" after a meeting ended by itself (its microphone or the sound server
    // failed), above the usual notice; empty otherwise.
    Q_PROPERTY(QString stopNotice READ stopNotice NOTIFY listStateChanged)

public:
    explicit RecordingsModel(QObject *parent = nullptr);
    ~RecordingsModel() override;

    [[nodiscard]] AppState *appState() const { return m_appState; }
    void setAppState(AppState *state);
    [[nodiscard]] QString recordingError() const { return m_recordingError; }
    // The start failed because no system-audio monitor exists: the notice explains how to get one.
    [[nodiscard]] bool showsPermissionNotice() const { return m_permissionNotice; }
    [[nodiscard]] double elapsed() const { return m_elapsed; }
    [[nodiscard]] QString elapsedTextNow() const { return elapsedText(m_elapsed); }
    // "Loading meetings..." only while nothing else fills its place.
    [[nodiscard]] bool showsLoadingMeetings() const;
    [[nodiscard]] bool showsLocalMeetingNotice() const;
    // The kept meeting, and how many more were kept with it.
    [[nodiscard]] QString localMeetingText() const;
    [[nodiscard]] QString stopNotice() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // Each showing of the tab reloads the list.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void copy(const QString &text) const;
    // "Show in Folder": the kept meeting's audio, selected in the file manager.
    Q_INVOKABLE void showLocalMeeting() const;

    [[nodiscard]] QCoro::Task<> startMeeting();
    [[nodiscard]] QCoro::Task<> stopMeeting();

Q_SIGNALS:
    void appStateChanged();
    void recordingErrorChanged();
    void elapsedChanged();
    void listStateChanged();

private:
    void setRecordingError(QString error, bool permissionNotice);

    QPointer<AppState> m_appState;
    QString m_recordingError;
    bool m_permissionNotice = false;
    double m_elapsed = 0.0;
    std::unique_ptr<ScheduledCall> m_ticker;
};
