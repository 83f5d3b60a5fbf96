#include "app/PlatformEnvironment.h"

#include "core/AudioRecordingService.h"
#include "state/AppState.h"

#include "app/ExitReport.h"
#include "app/ModelSourceSettings.h"

#include "core/Chime.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/OwnFolder.h"
#include "platform/TempFolder.h"
#include "platform/UserSettings.h"
#include "platform/accessibility/AccessibilityBus.h"
#include "platform/accessibility/ActiveWindowWarmUp.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/audio/FfmpegAudioMerger.h"
#include "platform/audio/PulseSystemAudioCapture.h"
#include "platform/audio/QtAudioPlayer.h"
#include "platform/audio/QtMicrophoneCapture.h"
#include "platform/auth/SessionStore.h"
#include "platform/auth/SupabaseAuthClient.h"
#include "platform/desktop/QProcessLauncher.h"
#include "platform/desktop/QtDesktopLauncher.h"
#include "platform/whisper/ModelDownloader.h"
#include "platform/whisper/WhisperSpeechEngine.h"
#include "platform/x11/QtClipboardPasteboard.h"
#include "platform/x11/SharedXcbSession.h"
#include "platform/x11/X11KeyboardTap.h"
#include "platform/x11/X11WindowCapture.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "ui/overlay/QuickOverlayWindow.h"
#ifdef QUORVEL_WITH_WAYLAND
#include "platform/wayland/WaylandDesktop.h"
#endif

#include <QSettings>
#include <QStandardPaths>

QUORVEL_LOGGING_CATEGORY(lcDataFolder, "DataFolder")

namespace {

// The data folder (~/.local/share) judged once at start-up, for the window to say what is not kept there:
// the meetings and the Workbench say so only where they fail, the Workbench only in the log.
std::optional<FolderRefusal> dataRootRefusal()
{
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const OwnFolder folder = openOwnFolder(root, FolderAccess::create);
    if (folder.isOpen())
        return std::nullopt;
    qCCritical(lcDataFolder, "Not keeping meetings or the Workbench in %s: it is %s", qUtf8Printable(root),
               qUtf8Printable(folder.error));
    return FolderRefusal{folder.path, folder.reason(), folder.fault};
}

} // namespace

struct PlatformEnvironment::Owned {
    Owned(std::optional<mode_t> userUmask, const QList<UserVariable> &userVariables)
        : processLauncher(userUmask, userVariables)
        , desktop(userUmask, userVariables)
    {
    }

    SystemClock clock;
    OpenedSettings settings = openUserSettings();
    std::unique_ptr<QSettings> userDefaults = std::move(settings.settings);
    // The X server gone under a connection of their own ends the process through the exit report.
    X11KeyboardTap keyboardTap{userDefaults.get(), &ExitReport::displayLost};
    QtAudioPlayer audioPlayer;
    QtClipboardPasteboard pasteboard;
    XTestKeySynthesizer keySynthesizer{&ExitReport::displayLost};
    // The workspace, the window capture and the overlay's compositing check ask on one xcb connection.
    std::shared_ptr<SharedXcbSession> xcb = std::make_shared<SharedXcbSession>();
    X11Workspace workspace{xcb};
    AtspiAccessibilityReader accessibility;
    ActiveWindowWarmUp accessibilityWarmUp{workspace, accessibility};
    // Puts the accessibility bus status back at quit.
    AccessibilityExposure accessibilityExposure{userDefaults.get()};
    X11WindowCapture windowCapture{xcb};
    ModelDownloader modelDownloader{ModelSourceSettings::repositoryUrl(), ModelDownloader::defaultCacheFolder(), &clock};
    WhisperSpeechEngine speechEngine{&modelDownloader, 0, &ModelSourceSettings::sourceForVariant};
    QProcessLauncher processLauncher;
    FfmpegAudioMerger audioMerger;
    QtDesktopLauncher desktop;
#ifdef QUORVEL_WITH_WAYLAND
    // In a Wayland session, the parts that must reach native Wayland clients; the X11 ones above serve the
    // rest through XWayland.
    std::unique_ptr<WaylandDesktop> wayland =
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? nullptr : WaylandDesktop::connect(userDefaults.get());
#endif
};

PlatformEnvironment::PlatformEnvironment(std::optional<mode_t> userUmask, QList<UserVariable> userVariables)
    : m_owned(std::make_unique<Owned>(userUmask, userVariables))
{
    Owned &owned = *m_owned;
    m_env.userUmask = userUmask;
    m_env.clock = &owned.clock;
    m_env.userDefaults = owned.userDefaults.get();
    m_env.settingsNotKept = owned.settings.notKept;
    m_env.dataNotKept = dataRootRefusal();
    m_env.tempFolder = privateTempFolder();
    // Only the one instance gets here (a second start has handed over and left), before any recording.
    m_env.leftoverRecordings = AudioRecordingService::findLeftoverRecordings(m_env.tempFolder)
                               + AppState::findLeftoverHandOffCopies(m_env.tempFolder);
    m_env.keyboardTap = &owned.keyboardTap;
    m_env.makeMicrophone = [] { return std::make_unique<QtMicrophoneCapture>(); };
    m_env.audioPlayer = &owned.audioPlayer;
    m_env.pasteboard = &owned.pasteboard;
    m_env.keySynthesizer = &owned.keySynthesizer;
    m_env.workspace = &owned.workspace;
    m_env.accessibility = &owned.accessibility;
    m_env.windowCapture = &owned.windowCapture;
    m_env.speechEngine = &owned.speechEngine;
    m_env.processLauncher = &owned.processLauncher;
    m_env.desktop = &owned.desktop;
    m_env.makeAuthClient = [clock = &owned.clock](QUrl projectUrl, QString publicKey) -> std::unique_ptr<AuthClient> {
        auto store = makeSessionStore(projectUrl);
        return std::make_unique<SupabaseAuthClient>(std::move(projectUrl), std::move(publicKey), *clock, std::move(store));
    };
    m_env.makeOverlayWindow = [xcb = owned.xcb] { return std::make_unique<QuickOverlayWindow>(xcb); };
    m_env.makeSystemAudioCapture = [] { return std::make_unique<PulseSystemAudioCapture>(); };
    m_env.audioMerger = &owned.audioMerger;
#ifdef QUORVEL_WITH_WAYLAND
    if (const WaylandDesktop *wayland = owned.wayland.get()) {
        if (wayland->keyboardTap())
            m_env.keyboardTap = wayland->keyboardTap();
        if (wayland->keySynthesizer())
            m_env.keySynthesizer = wayland->keySynthesizer();
        if (wayland->pasteboard())
            m_env.pasteboard = wayland->pasteboard();
        if (wayland->workspace())
            m_env.workspace = wayland->workspace();
        m_env.windowCapture = wayland->windowCapture();
        m_env.roleKeyInCompositor = wayland->roleKeyInCompositor();
        m_env.desktopNotice = wayland->notice();
    }
#endif
    installChimePlayer(&owned.audioPlayer);
}

PlatformEnvironment::~PlatformEnvironment()
{
    installChimePlayer(nullptr);
    // Quitting: a merge under way (a stop's or the recovery's) ends at once, its WAVs left for the next
    // start, and so does a check of the model file, which the next start does again; what else runs on the
    // pool and may use these parts ends before they go.
    m_owned->audioMerger.stop();
    m_owned->modelDownloader.stop();
    backgroundPool().waitForDone();
}
