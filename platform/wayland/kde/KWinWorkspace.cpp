#include "platform/wayland/kde/KWinWorkspace.h"

#include "platform/Logging.h"
#include "platform/desktop/PasteShortcutTable.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcKWinWorkspace, "Workspace")

namespace {

const QString kObjectPath = u"/ActiveWindow"_s;
const QString kPluginName = u"quorvel-active-window"_s;

QDBusMessage callScripting(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(u"org.kde.KWin"_s, u"/Scripting"_s, u"org.kde.kwin.Scripting"_s, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 2000);
}

// Reports the active window now and at every change; `%1` is our bus name. Only an X11 window has an X window
// id (a Wayland window has no such property).
constexpr auto kScript = R"(function report(client) {
    callDBus("%1", "/ActiveWindow", "org.quorvel.ActiveWindow", "update",
             client ? String(client.resourceClass) : "", client ? String(client.resourceName) : "",
             client ? String(client.desktopFileName) : "", client ? client.pid : 0,
             client ? client.windowId !== undefined && client.windowId != 0 : false);
}
workspace.clientActivated.connect(report);
report(workspace.activeClient);
)"_L1;

} // namespace

KWinWorkspace::KWinWorkspace(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots))
        return;
    if (!m_script.open() || m_script.write(QString(kScript).arg(bus.baseService()).toUtf8()) < 0 || !m_script.flush())
        return;
    // A script of an earlier run that ended without unloading it reports to a bus name that is gone.
    callScripting(u"unloadScript"_s, {kPluginName});
    const QDBusReply<int> id = callScripting(u"loadScript"_s, {m_script.fileName(), kPluginName});
    if (!id.isValid() || id.value() < 0) {
        qCWarning(lcKWinWorkspace, "KWin did not load the script that reports the active window: the focused "
                                   "application is read through XWayland only");
        return;
    }
    callScripting(u"start"_s, {});
    m_watching = true;
}

KWinWorkspace::~KWinWorkspace()
{
    if (m_watching)
        callScripting(u"unloadScript"_s, {kPluginName});
    QDBusConnection::sessionBus().unregisterObject(kObjectPath);
}

void KWinWorkspace::update(const QString &resourceClass, const QString &resourceName, const QString &desktopFileName,
                           int processId, bool x11Window)
{
    m_x11Window = x11Window;
    m_class = resourceClass;
    m_instance = resourceName;
    m_desktopFileName = desktopFileName;
    m_processId = processId;
}

WindowApplication KWinWorkspace::application()
{
    QString announced = m_desktopFileName;
    if (announced.endsWith(".desktop"_L1))
        announced.chop(8);
    return m_desktopEntries.applicationOfProcessWindow(announced.isEmpty() ? QStringList() : QStringList{announced},
                                                       m_instance, m_class,
                                                       m_processId > 0 ? std::optional(m_processId) : std::nullopt);
}

std::optional<FrontmostApplication> KWinWorkspace::frontmostApplication()
{
    if (m_class.isEmpty() && m_processId <= 0)
        return std::nullopt;
    auto front = frontmostApplicationOf(application(), m_class,
                                        m_processId > 0 ? std::optional(m_processId) : std::nullopt,
                                        quint64(m_processId));
    if (front)
        front->x11Window = m_x11Window;
    return front;
}

PasteShortcut KWinWorkspace::pasteShortcutOfActiveWindow()
{
    if (m_class.isEmpty())
        return PasteShortcut::ControlV;
    const WindowApplication identity = application();
    return pasteShortcutForWindow(m_instance, m_class, identity.entry ? identity.entry->categories : QStringList());
}
