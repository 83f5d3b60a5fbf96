#include "app/KestrinApp.h"

#include "app/StatusTrayIcon.h"
#include "state/AppState.h"
#include "state/RecordingOverlayController.h"
#include "platform/Async.h"
#include "platform/MicrophoneCapture.h"
#include "platform/desktop/RoleKey.h"
#include "ui/tray/MenuBarViewModel.h"
#include "ui/onboarding/OnboardingViewModel.h"
#include "ui/tray/PopupPlacement.h"
#include "ui/QmlEngineSetup.h"
#include "ui/main/KeyboardShortcuts.h"
#include "ui/main/FolderNoticeModel.h"
#include "ui/main/TimeOfDay.h"
#include "ui/shared/Look.h"
#include "ui/workbench/RecordingPictureProvider.h"
#include "ui/workbench/WorkbenchViewModel.h"
#include "ui/workbench/WorkbenchViews.h"
#include "workbench/AudioPlaybackService.h"
#include "workbench/WorkbenchState.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>

namespace {

// The tray window's meeting button runs AppState's meeting operations; what they return is theirs to
// report (the flag, the meeting list), so it is dropped here.
QCoro::Task<> startMeeting(QPointer<AppState> state)
{
    if (!state)
        co_return;
    std::optional<MeetingRecordingError> error;
    error = co_await state->startMeetingRecording();
}

QCoro::Task<> stopMeeting(QPointer<AppState> state)
{
    if (!state)
        co_return;
    std::optional<MeetingRecordingService::RecordingResult> result;
    result = co_await state->stopMeetingRecording();
}

} // namespace

KestrinApp::KestrinApp(AppEnvironment env, QObject *parent)
    : QObject(parent)
    , m_shownPicture(std::make_shared<ShownPicture>())
{
    QSettings *userDefaults = env.userDefaults;
    // The microphone step asks whether a default input exists: a capture that could open one says so.
    auto hasMicrophone = [makeMicrophone = env.makeMicrophone] {
        return makeMicrophone && makeMicrophone()->inputFormat().isValid();
    };
    const HotkeyBehaviours heard = env.keyboardTap ? env.keyboardTap->behaviours() : HotkeyBehaviours();
    m_roleKeyInCompositor = env.roleKeyInCompositor;
    m_desktopNotice = env.desktopNotice;
    m_settingsNotice = FolderNoticeModel::forSettings(env.settingsNotKept);
    m_dataNotice = FolderNoticeModel::forData(env.dataNotKept);
    m_appState = std::make_unique<AppState>(std::move(env));
    m_hasCompletedOnboarding = userDefaults->value(QStringLiteral("hasCompletedOnboarding"), false).toBool();
    m_roleKeyName = roleKeyDisplayName(userDefaults);
    m_shortcutLines = toVariantList(keyboardShortcutLines(m_roleKeyName, heard));
    m_timeOfDay = std::make_unique<TimeOfDayModel>(*m_appState->environment().clock);
    m_onboarding = std::make_unique<OnboardingViewModel>(m_appState.get(), userDefaults, std::move(hasMicrophone));
    connect(m_onboarding.get(), &OnboardingViewModel::onboardingCompleted, this, &KestrinApp::handleOnboardingCompleted);
    const QPointer<AppState> state(m_appState.get());
    m_menuBar = std::make_unique<MenuBarViewModel>(
        m_appState.get(), m_roleKeyName,
        MenuBarViewModel::MeetingActions{[state] { return startMeeting(state); }, [state] { return stopMeeting(state); }});
    connect(m_menuBar.get(), &MenuBarViewModel::openMainWindowRequested, this, [this] {
        if (m_menuBarWindow)
            m_menuBarWindow->hide();
        showMainWindow();
    });
    connect(m_menuBar.get(), &MenuBarViewModel::openWorkbenchRequested, this, [this] {
        if (m_menuBarWindow)
            m_menuBarWindow->hide();
        openWorkbench();
    });
    connect(m_menuBar.get(), &MenuBarViewModel::quitRequested, this, &KestrinApp::quit);
    m_creditRefresh = [state = QPointer<AppState>(m_appState.get())] {
        if (state)
            detach(state->refreshCreditBalance());
    };
    // Before the Workbench state's own write at quit, which is connected later.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &KestrinApp::keepDictationsAtQuit);
}

KestrinApp::~KestrinApp()
{
    // Windows first: their bindings read AppState.
    m_trayIcon.reset();
    m_engine.reset();
}

QObject *KestrinApp::workbenchViewObject() const
{
    return m_workbenchView.get();
}

QObject *KestrinApp::settingsNoticeObject() const
{
    return m_settingsNotice.get();
}

QObject *KestrinApp::dataNoticeObject() const
{
    return m_dataNotice.get();
}

QObject *KestrinApp::onboardingObject() const
{
    return m_onboarding.get();
}

QObject *KestrinApp::menuBarObject() const
{
    return m_menuBar.get();
}

QQuickWindow *KestrinApp::loadWindow(const QString &file)
{
    if (!m_engine) {
        installLook();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        prepareUiEngine(*m_engine);
        prepareWorkbenchViews(*m_engine, m_shownPicture);
    }
    m_engine->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject *>(m_appState.get())},
                                    {QStringLiteral("shell"), QVariant::fromValue<QObject *>(this)}});
    const int before = int(m_engine->rootObjects().size());
    m_engine->load(QUrl(QStringLiteral("qrc:/Quorvel/") + file));
    if (m_engine->rootObjects().size() <= before)
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constLast());
    if (window)
        fitWindowToScreen(*window);
    return window;
}

void KestrinApp::showScenes()
{
    if (!m_mainWindow) {
        m_mainWindow = loadWindow(QStringLiteral("Main/qml/MainWindow.qml"));
        if (m_mainWindow)
            m_mainWindow->show();
    }
    if (!m_trayIcon) {
        m_trayIcon = std::make_unique<StatusTrayIcon>(m_appState.get());
        connect(m_trayIcon.get(), &StatusTrayIcon::activated, this, &KestrinApp::openMenuBarWindow);
        connect(m_trayIcon.get(), &StatusTrayIcon::openMainWindowRequested, this, &KestrinApp::showMainWindow);
        connect(m_trayIcon.get(), &StatusTrayIcon::openWorkbenchRequested, this, &KestrinApp::openWorkbench);
        connect(m_trayIcon.get(), &StatusTrayIcon::quitRequested, this, &KestrinApp::quit);
    }
    refreshTrayAvailability();
}

void KestrinApp::openWorkbench()
{
    if (!m_workbenchWindow)
        m_workbenchWindow = loadWindow(QStringLiteral("Workbench/qml/WorkbenchWindow.qml"));
    if (m_workbenchWindow) {
        m_workbenchWindow->show();
        m_workbenchWindow->raise();
        m_workbenchWindow->requestActivate();
    }
}

void KestrinApp::openMenuBarWindow()
{
    if (!m_menuBarWindow)
        m_menuBarWindow = loadWindow(QStringLiteral("Tray/qml/MenuBarWindow.qml"));
    if (!m_menuBarWindow)
        return;
    const QRect anchor = m_trayIcon && m_trayIcon->isAvailable() ? m_trayIcon->geometry() : QRect();
    const QPoint cursor = QCursor::pos();
    const QPoint probe = anchor.isValid() && !anchor.isEmpty() ? anchor.center() : cursor;
    QScreen *screen = QGuiApplication::screenAt(probe);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        m_menuBarWindow->setScreen(screen);
        m_menuBarWindow->setPosition(popupPosition(anchor, cursor, m_menuBarWindow->size(), screen->availableGeometry()));
    }
    m_menuBarWindow->show();
    m_menuBarWindow->raise();
    m_menuBarWindow->requestActivate();
}

void KestrinApp::refreshTrayAvailability()
{
    const bool available = m_trayIcon && m_trayIcon->isAvailable();
    if (std::exchange(m_trayAvailable, available) != available)
        Q_EMIT trayAvailableChanged();
}

void KestrinApp::showMainWindow()
{
    if (!m_mainWindow) {
        showScenes();
        return;
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->requestActivate();
}

void KestrinApp::handleArguments(const QStringList &arguments)
{
    if (arguments.isEmpty()) {
        handleReopen();
        return;
    }
    for (const QString &argument : arguments)
        handleOpenURL(argument);
}

void KestrinApp::handleOpenURL(const QString &link)
{
    // Only "quorvel://payment-success" means anything; path, query and fragment are not read. Scheme and
    // host are compared exactly as written (QUrl would fold their case).
    const qsizetype colon = link.indexOf(u':');
    if (colon <= 0 || QStringView(link).left(colon) != u"quorvel")
        return;
    if (!QStringView(link).sliced(colon + 1).startsWith(u"//"))
        return;
    const QStringView authority = QStringView(link).sliced(colon + 3);
    qsizetype end = 0;
    while (end < authority.size() && authority[end] != u'/' && authority[end] != u'?' && authority[end] != u'#')
        ++end;
    if (authority.left(end) != u"payment-success")
        return;
    m_creditRefresh();
}

void KestrinApp::handleReopen()
{
    bool hasVisibleWindows = false;
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows)
        hasVisibleWindows = hasVisibleWindows || window->isVisible();
    if (m_appDelegate.applicationShouldHandleReopen(windows, hasVisibleWindows) && !hasVisibleWindows)
        showMainWindow();
}

void KestrinApp::handleOnboardingCompleted()
{
    if (!m_hasCompletedOnboarding) {
        m_hasCompletedOnboarding = true;
        Q_EMIT hasCompletedOnboardingChanged();
    }
    detach(runSetUpOnce());
}

void KestrinApp::setUpOnce()
{
    detach(runSetUpOnce());
}

QCoro::Task<> KestrinApp::runSetUpOnce()
{
    if (m_isSetUp)
        co_return;
    // Set before the first wait, so that the other entry (main view or onboarding) finds it.
    m_isSetUp = true;
    QPointer<KestrinApp> self(this);
    co_await performSetUp();
    if (self)
        Q_EMIT setUpFinished();
}

void KestrinApp::keepDictationsAtQuit()
{
    QList<KeptRecording> kept = m_appState->endDictationsForQuit();
    if (m_workbenchState) {
        m_workbenchState->keepRecordings(std::move(kept));
        return;
    }
    if (kept.isEmpty())
        return;
    // The set-up may be reading the store (and taking in what an earlier run left) on the pool: that ends
    // first, so that both never write the index at once.
    if (m_storeLoad.isRunning())
        m_storeLoad.waitForFinished();
    WorkbenchState::keepRecordingsInStore(WorkbenchStore::defaultRootFolder(), kept);
}

QCoro::Task<> KestrinApp::performSetUp()
{
    QPointer<KestrinApp> self(this);
    // Before the start-up's waits (the model, Ollama's few seconds): the key is heard from the start, and a
    // recording made meanwhile shows its overlay and the buttons of a hands-free one.
    m_overlayController = std::make_unique<RecordingOverlayController>(m_appState.get());
    m_appState->setOverlayController(m_overlayController.get());
    co_await m_appState->startup();
    if (!self)
        co_return;
    // Read on the pool: ten thousand recordings take half a second. What an earlier run left in the temporary
    // folder is taken in on the way.
    auto loading = WorkbenchState::loadStore(WorkbenchStore::defaultRootFolder(), m_appState->environment().leftoverRecordings);
    m_storeLoad = loading.future();
    QList<WorkbenchRecordingData> stored;
    stored = co_await loading;
    if (!self)
        co_return;
    m_workbenchState = std::make_unique<WorkbenchState>(m_appState.get(), std::move(stored));
    const AppEnvironment &env = m_appState->environment();
    m_workbenchView = std::make_unique<WorkbenchViewModel>(
        m_workbenchState.get(),
        [player = env.audioPlayer, clock = env.clock]() -> std::unique_ptr<AudioPlaybackService> {
            if (!player || !clock)
                return nullptr;
            return std::make_unique<AudioPlaybackService>(*player, *clock);
        },
        m_shownPicture);
    Q_EMIT workbenchReadyChanged();
    m_appState->setWorkbench(m_workbenchState.get());
}
