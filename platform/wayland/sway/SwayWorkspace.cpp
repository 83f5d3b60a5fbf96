#include "platform/wayland/sway/SwayWorkspace.h"

#include "platform/desktop/PasteShortcutTable.h"
#include "platform/wayland/sway/SwayIpc.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

struct SwayWorkspace::FocusedWindow {
    quint64 id = 0;
    std::optional<qint64> processId;
    QString appId;        // a native Wayland window's
    QString instanceName; // an XWayland window's WM_CLASS
    QString className;
    bool x11Window = false; // served through XWayland
};

namespace {

// The focused leaf of the tree: sway marks the one window that has the focus.
std::optional<QJsonObject> focusedNode(const QJsonObject &node)
{
    if (node.value("focused"_L1).toBool() && (node.contains("app_id"_L1) || node.contains("window_properties"_L1)))
        return node;
    for (const auto *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray()) {
            if (auto found = focusedNode(child.toObject()))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace

SwayWorkspace::SwayWorkspace(QString socketPath)
    : m_socketPath(socketPath.isEmpty() ? SwayIpc::socketPath() : std::move(socketPath))
{
}

std::optional<SwayWorkspace::FocusedWindow> SwayWorkspace::focusedWindow()
{
    const auto tree = SwayIpc::request(m_socketPath, SwayIpc::GetTree);
    if (!tree)
        return std::nullopt;
    const auto node = focusedNode(tree->object());
    if (!node)
        return std::nullopt;
    FocusedWindow window;
    window.id = quint64(node->value("id"_L1).toInteger());
    if (const qint64 pid = node->value("pid"_L1).toInteger(); pid > 0)
        window.processId = pid;
    window.appId = node->value("app_id"_L1).toString();
    window.x11Window = node->value("shell"_L1).toString() == "xwayland"_L1;
    const QJsonObject properties = node->value("window_properties"_L1).toObject();
    window.instanceName = properties.value("instance"_L1).toString();
    window.className = properties.value("class"_L1).toString();
    if (!window.appId.isEmpty()) {
        window.instanceName = window.appId;
        window.className = window.appId;
    }
    return window;
}

WindowApplication SwayWorkspace::applicationOf(const FocusedWindow &window)
{
    const QStringList announcedIds = window.appId.isEmpty() ? QStringList() : QStringList{window.appId};
    return m_desktopEntries.applicationOfProcessWindow(announcedIds, window.instanceName, window.className,
                                                       window.processId);
}

std::optional<FrontmostApplication> SwayWorkspace::frontmostApplication()
{
    const auto window = focusedWindow();
    if (!window)
        return std::nullopt;
    auto front = frontmostApplicationOf(applicationOf(*window), window->className, window->processId, window->id);
    if (front)
        front->x11Window = window->x11Window;
    return front;
}

PasteShortcut SwayWorkspace::pasteShortcutOfFocusedWindow()
{
    const auto window = focusedWindow();
    if (!window)
        return PasteShortcut::ControlV;
    const WindowApplication identity = applicationOf(*window);
    return pasteShortcutForWindow(window->instanceName, window->className,
                                  identity.entry ? identity.entry->categories : QStringList());
}
