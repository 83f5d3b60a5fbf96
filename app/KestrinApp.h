#pragma once

#include "app/AppDelegate.h"
#include "core/AppEnvironment.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class AppState;
class MenuBarViewModel;
class OnboardingViewModel;
class QQmlApplicationEngine;
class QQuickWindow;
class RecordingOverlayController;
class FolderNoticeModel;
class ShownPicture;
class StatusTrayIcon;
class TimeOfDayModel;
class WorkbenchState;
class WorkbenchViewModel;
struct WorkbenchRecordingData;

// The application: owns the one AppState, presents the main window (onboarding until it is done), the tray
// item with its window and the Workbench window, handles "quorvel:" links and runs the one-time set-up.
class KestrinApp : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("ui/main/TimeOfDay.h")
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(bool workbenchReady READ workbenchReady NOTIFY workbenchReadyChanged)
    // What the Workbench window shows, once the Workbench state exists; null before.
    Q_PROPERTY(QObject *workbenchView READ workbenchViewObject NOTIFY workbenchReadyChanged)
    Q_PROPERTY(QObject *onboarding READ onboardingObject CONSTANT)
    Q_PROPERTY(QObject *menuBar READ menuBarObject CONSTANT)
    // Whether the tray icon is shown; without a tray host the main window offers the tray window itself.
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)
    // The key that plays the fn role, as texts that name the fn key show it ("Menu" unless "fnRoleKey" says).
    Q_PROPERTY(QString roleKeyName READ roleKeyName CONSTANT)
    // The Keyboard Shortcut card's lines ("key", "description"): only what this session's keyboard tap hears.
    Q_PROPERTY(QVariantList shortcutLines READ shortcutLines CONSTANT)
    // Whether the compositor's configuration binds the role key (a Wayland session): the README shows how.
    Q_PROPERTY(bool roleKeyInCompositor READ roleKeyInCompositor CONSTANT)
    // What this desktop session cannot do, for the main window to say once; empty when all works.
    Q_PROPERTY(QString desktopNotice READ desktopNotice CONSTANT)
    // That this run's settings are not kept, and why, above the onboarding and the main view alike.
    Q_PROPERTY(QObject *settingsNotice READ settingsNoticeObject CONSTANT)
    // That the data folder is refused, so meetings and the Workbench are not kept, likewise.
    Q_PROPERTY(QObject *dataNotice READ dataNoticeObject CONSTANT)
    // The hour the main window shows, with everything that follows it (background, day phase, sun dial).
    Q_PROPERTY(TimeOfDayModel *timeOfDay READ timeOfDay CONSTANT)

public:
    explicit KestrinApp(AppEnvironment env, QObject *parent = nullptr);
    ~KestrinApp() override;

    [[nodiscard]] AppState &appState() const { return *m_appState; }
    [[nodiscard]] bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    [[nodiscard]] bool workbenchReady() const { return m_workbenchState != nullptr; }
    [[nodiscard]] bool isSetUp() const { return m_isSetUp; }
    [[nodiscard]] RecordingOverlayController *overlayController() const { return m_overlayController.get(); }
    [[nodiscard]] WorkbenchState *workbenchState() const { return m_workbenchState.get(); }
    [[nodiscard]] WorkbenchViewModel *workbenchView() const { return m_workbenchView.get(); }
    [[nodiscard]] QObject *workbenchViewObject() const;
    [[nodiscard]] OnboardingViewModel &onboarding() const { return *m_onboarding; }
    [[nodiscard]] QObject *onboardingObject() const;
    [[nodiscard]] MenuBarViewModel &menuBar() const { return *m_menuBar; }
    [[nodiscard]] QObject *menuBarObject() const;
    [[nodiscard]] QString roleKeyName() const { return m_roleKeyName; }
    [[nodiscard]] QVariantList shortcutLines() const { return m_shortcutLines; }
    [[nodiscard]] bool roleKeyInCompositor() const { return m_roleKeyInCompositor; }
    [[nodiscard]] QString desktopNotice() const { return m_desktopNotice; }
    [[nodiscard]] FolderNoticeModel &settingsNotice() const { return *m_settingsNotice; }
    [[nodiscard]] QObject *settingsNoticeObject() const;
    [[nodiscard]] FolderNoticeModel &dataNotice() const { return *m_dataNotice; }
    [[nodiscard]] QObject *dataNoticeObject() const;
    [[nodiscard]] TimeOfDayModel *timeOfDay() const { return m_timeOfDay.get(); }

    // Scenes. The main window is created by showScenes(); the others on first use.
    void showScenes();
    [[nodiscard]] QQuickWindow *mainWindow() const { return m_mainWindow; }
    [[nodiscard]] QQuickWindow *workbenchWindow() const { return m_workbenchWindow; }
    [[nodiscard]] QQuickWindow *menuBarWindow() const { return m_menuBarWindow; }
    Q_INVOKABLE void openWorkbench();
    // Opens the tray window against the tray icon, or at the cursor without a tray host.
    Q_INVOKABLE void openMenuBarWindow();
    Q_INVOKABLE void showMainWindow();
    [[nodiscard]] StatusTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    [[nodiscard]] bool trayAvailable() const { return m_trayAvailable; }
    // A tray host can come and go while Quorvel runs (a panel restarted); the main window asks again when
    // it becomes active.
    Q_INVOKABLE void refreshTrayAvailability();
    // "Quit Quorvel" and Ctrl+Q: asks the application to end (main() connects quitRequested).
    Q_INVOKABLE void quit() { Q_EMIT quitRequested(); }

    // Arguments of this launch or forwarded by a second one: links, or nothing for a reopen.
    void handleArguments(const QStringList &arguments);
    void handleOpenURL(const QString &link);
    void handleOnboardingCompleted();
    void handleReopen();

    Q_INVOKABLE void setUpOnce();
    [[nodiscard]] QCoro::Task<> runSetUpOnce();

    // When the application quits (connected to aboutToQuit): every dictation whose recording the Workbench
    // does not hold yet goes into the Workbench's store before the process ends, the Workbench state made
    // or not (AppState::endDictationsForQuit, WorkbenchState::keepRecordings).
    void keepDictationsAtQuit();

    // The credit refresh that a payment link starts; replaceable so that tests can count the calls.
    void setCreditRefresh(std::function<void()> refresh) { m_creditRefresh = std::move(refresh); }

Q_SIGNALS:
    void trayAvailableChanged();
    void hasCompletedOnboardingChanged();
    void workbenchReadyChanged();
    void setUpFinished();
    void quitRequested();

private:
    [[nodiscard]] QCoro::Task<> performSetUp();
    QQuickWindow *loadWindow(const QString &file);

    AppDelegate m_appDelegate;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<RecordingOverlayController> m_overlayController;
    std::unique_ptr<WorkbenchState> m_workbenchState;
    QFuture<QList<WorkbenchRecordingData>> m_storeLoad; // the set-up's read of the store, while it runs
    std::shared_ptr<ShownPicture> m_shownPicture;
    std::unique_ptr<WorkbenchViewModel> m_workbenchView;
    bool m_isSetUp = false;
    bool m_hasCompletedOnboarding = false;
    QString m_roleKeyName;
    QVariantList m_shortcutLines;
    bool m_roleKeyInCompositor = false;
    QString m_desktopNotice;
    std::unique_ptr<FolderNoticeModel> m_settingsNotice;
    std::unique_ptr<FolderNoticeModel> m_dataNotice;
    std::unique_ptr<TimeOfDayModel> m_timeOfDay;

    std::unique_ptr<OnboardingViewModel> m_onboarding;
    std::unique_ptr<MenuBarViewModel> m_menuBar;
    std::function<void()> m_creditRefresh;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_mainWindow;
    QPointer<QQuickWindow> m_workbenchWindow;
    QPointer<QQuickWindow> m_menuBarWindow;
    std::unique_ptr<StatusTrayIcon> m_trayIcon;
    bool m_trayAvailable = false;
};
