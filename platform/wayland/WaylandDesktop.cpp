#include "platform/wayland/WaylandDesktop.h"

#include "platform/Logging.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/kde/FakeInputKeySynthesizer.h"
#include "platform/wayland/kde/KGlobalAccelKeyboardTap.h"
#include "platform/wayland/kde/KWinWorkspace.h"
#include "platform/wayland/NoWindowCapture.h"
#include "platform/wayland/sway/SwayIpc.h"
#include "platform/wayland/sway/SwayKeyboardTap.h"
#include "platform/wayland/sway/SwayWorkspace.h"
#include "platform/wayland/VirtualKeyboardSynthesizer.h"
#include "platform/wayland/WaylandConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

QUORVEL_LOGGING_CATEGORY(lcWaylandDesktop, "Wayland")

using namespace Qt::StringLiterals;

WaylandBackend chooseWaylandBackend(const QStringList &globalInterfaces)
{
    if (globalInterfaces.contains("zwp_virtual_keyboard_manager_v1"_L1)
        && globalInterfaces.contains("zwlr_data_control_manager_v1"_L1))
        return WaylandBackend::Wlroots;
    if (globalInterfaces.contains("org_kde_kwin_fake_input"_L1))
        return WaylandBackend::KWin;
    return WaylandBackend::WithoutInput;
}

QString waylandWithoutInputNotice(const QStringList &globalInterfaces)
{
    if (chooseWaylandBackend(globalInterfaces) != WaylandBackend::WithoutInput)
        return {};
    if (globalInterfaces.contains("gtk_shell1"_L1))
        return QString::fromUtf8(kWaylandWithoutInputNotice);
    QStringList missing;
    for (const auto &[name, what] : {std::pair{"zwp_virtual_keyboard_manager_v1"_L1, "virtual keyboard"_L1},
                                     std::pair{"zwlr_data_control_manager_v1"_L1, "data control"_L1},
                                     std::pair{"org_kde_kwin_fake_input"_L1, "fake input"_L1}}) {
        if (!globalInterfaces.contains(name))
            missing.append(u"no %1 (%2)"_s.arg(what, name));
    }
    const QString last = missing.takeLast();
    return u"This Wayland compositor offers %1 and %2: the role key and paste reach only X11 applications."_s.arg(
        missing.join(u", "_s), last);
}

bool desktopEntryGrantsFakeInput(const DesktopEntry &entry, const QString &executable)
{
    if (!entry.waylandInterfaces.contains("org_kde_kwin_fake_input"_L1) || entry.programAsWritten.isEmpty())
        return false;
    QString program = entry.programAsWritten;
    if (!QFileInfo(program).isAbsolute())
        program = QStandardPaths::findExecutable(program);
    const QString named = QFileInfo(program).canonicalFilePath();
    return !named.isEmpty() && named == QFileInfo(executable).canonicalFilePath();
}

namespace {

// How long KWin may take to read a grant it has not read yet: it notices a rebuilt service cache some moments
// after scripts/run wrote it.
constexpr int kFakeInputGrantWaitMs = 10000;
constexpr int kFakeInputGrantRetryMs = 100;

// The desktop entry that grants this program KWin's fake input, if one is installed; empty otherwise.
QString fakeInputGrantingEntry()
{
    const QString executable = QCoreApplication::applicationFilePath();
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString &folder : folders) {
        const QFileInfoList entries = QDir(folder).entryInfoList({u"*.desktop"_s}, QDir::Files);
        for (const QFileInfo &file : entries) {
            const auto entry = readDesktopEntry(file.filePath());
            if (entry && desktopEntryGrantsFakeInput(*entry, executable))
                return file.filePath();
        }
    }
    return {};
}

// KWin decides once per client connection which of its guarded globals the client sees, from the desktop
// entries it has read: a connection made before it read a fresh grant never gets fake input. Where an
// installed entry grants it, new connections are made until one is offered it, within a bound.
std::unique_ptr<WaylandConnection> awaitFakeInputGrant(std::unique_ptr<WaylandConnection> connection,
                                                       const QByteArray &socketName)
{
    if (connection->hasGlobal("org_kde_kwin_fake_input") || !connection->hasGlobal("org_kde_plasma_shell"))
        return connection;
    const QString entry = fakeInputGrantingEntry();
    if (entry.isEmpty())
        return connection;
    qCInfo(lcWaylandDesktop, "KWin has not read the fake-input grant of %s yet: asking again for up to %d ms",
           qUtf8Printable(entry), kFakeInputGrantWaitMs);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kFakeInputGrantWaitMs) {
        QThread::msleep(kFakeInputGrantRetryMs);
        auto again = WaylandConnection::open(socketName);
        if (again && again->hasGlobal("org_kde_kwin_fake_input")) {
            qCInfo(lcWaylandDesktop, "KWin granted fake input after %lld ms", qint64(waited.elapsed()));
            return again;
        }
    }
    qCWarning(lcWaylandDesktop, "KWin offered no fake input within %d ms although %s grants it", kFakeInputGrantWaitMs,
              qUtf8Printable(entry));
    return connection;
}

} // namespace

std::unique_ptr<WaylandDesktop> WaylandDesktop::connect(QSettings *userDefaults, const QByteArray &socketName)
{
    auto connection = WaylandConnection::open(socketName);
    if (!connection)
        return nullptr;
    connection = awaitFakeInputGrant(std::move(connection), socketName);
    std::unique_ptr<WaylandDesktop> desktop(new WaylandDesktop);
    desktop->m_backend = chooseWaylandBackend(connection->globalInterfaces());
    desktop->m_notice = waylandWithoutInputNotice(connection->globalInterfaces());
    desktop->m_connection = std::move(connection);
    desktop->m_windowCapture = std::make_unique<NoWindowCapture>();
    switch (desktop->m_backend) {
    case WaylandBackend::Wlroots: {
        qCInfo(lcWaylandDesktop, "Wayland session with a virtual keyboard and data control: paste and clipboard "
                                 "through the compositor");
        WaylandConnection &wayland = *desktop->m_connection;
        desktop->m_pasteboard = std::make_unique<DataControlPasteboard>(wayland);
        // Key bindings and the focused window come from the compositor's own IPC: sway's is the one read.
        SwayWorkspace *workspace = nullptr;
        if (!SwayIpc::socketPath().isEmpty()) {
            auto sway = std::make_unique<SwayWorkspace>();
            workspace = sway.get();
            desktop->m_workspace = std::move(sway);
            desktop->m_keyboardTap = std::make_unique<SwayKeyboardTap>();
        } else {
            qCWarning(lcWaylandDesktop, "This wlroots compositor is not sway (no SWAYSOCK): the role key and the "
                                        "focused application are read through XWayland only");
        }
        desktop->m_keySynthesizer = std::make_unique<VirtualKeyboardSynthesizer>(wayland, [workspace] {
            return workspace ? workspace->pasteShortcutOfFocusedWindow() : PasteShortcut::ControlV;
        });
        break;
    }
    case WaylandBackend::KWin: {
        WaylandConnection &wayland = *desktop->m_connection;
        auto kwin = std::make_unique<KWinWorkspace>();
        KWinWorkspace *workspace = kwin->isWatching() ? kwin.get() : nullptr;
        if (workspace)
            desktop->m_workspace = std::move(kwin);
        auto keys = std::make_unique<FakeInputKeySynthesizer>(wayland, [workspace] {
            return workspace ? workspace->pasteShortcutOfActiveWindow() : PasteShortcut::ControlV;
        });
        if (keys->isAvailable()) {
            desktop->m_keySynthesizer = std::move(keys);
            if (wayland.hasGlobal("zwlr_data_control_manager_v1"))
                desktop->m_pasteboard = std::make_unique<DataControlPasteboard>(wayland);
        }
        desktop->m_keyboardTap = std::make_unique<KGlobalAccelKeyboardTap>(userDefaults);
        qCInfo(lcWaylandDesktop, "KDE Plasma's Wayland session: the role key through kglobalaccel; the paste %s; the "
                                 "active window %s",
               desktop->m_pasteboard ? "through KWin's fake input and data control" : "reaches only X11 applications",
               workspace ? "from a KWin script" : "through XWayland only");
        break;
    }
    case WaylandBackend::WithoutInput:
        qCWarning(lcWaylandDesktop, "%s", qUtf8Printable(desktop->m_notice));
        break;
    }
    return desktop;
}

WaylandDesktop::~WaylandDesktop() = default;

KeyboardTap *WaylandDesktop::keyboardTap() const
{
    return m_keyboardTap.get();
}

KeySynthesizer *WaylandDesktop::keySynthesizer() const
{
    return m_keySynthesizer.get();
}

Pasteboard *WaylandDesktop::pasteboard() const
{
    return m_pasteboard.get();
}

Workspace *WaylandDesktop::workspace() const
{
    return m_workspace.get();
}

QString WaylandDesktop::notice() const
{
    return m_notice;
}
