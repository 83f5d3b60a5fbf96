#include "platform/x11/X11Workspace.h"

#include "platform/desktop/DesktopEntry.h"
#include "platform/x11/XcbSession.h"

#include <QFile>
#include <QStringList>

namespace {

QString withoutDesktopSuffix(QString id)
{
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

} // namespace

X11Workspace::X11Workspace(std::shared_ptr<SharedXcbSession> display)
    : m_display(std::move(display))
{
}

X11Workspace::~X11Workspace() = default;

std::optional<FrontmostApplication> X11Workspace::frontmostApplication()
{
    XcbSession *x = m_display->session();
    if (!x)
        return std::nullopt;

    xcb_window_t window = XCB_WINDOW_NONE;
    if (const auto active = x->property32(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        active && !active->empty()) {
        window = active->front();
    }
    if (window == XCB_WINDOW_NONE) {
        // No window manager that names the active window: the input focus, climbed up to the top-level
        // window that carries the client's properties.
        const XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(x->connection(), xcb_get_input_focus(x->connection()), nullptr));
        xcb_window_t candidate = focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
        while (candidate != XCB_WINDOW_NONE && candidate != XCB_INPUT_FOCUS_POINTER_ROOT && candidate != x->root()) {
            // A window that names nothing is still the one the keys go to: its own client reads the paste.
            if (window == XCB_WINDOW_NONE)
                window = candidate;
            if (x->windowClass(candidate) || x->processOf(candidate)) {
                window = candidate;
                break;
            }
            const XcbReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(x->connection(), xcb_query_tree(x->connection(), candidate), nullptr));
            candidate = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        }
    }
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;

    const auto windowClass = x->windowClass(window);
    QStringList announcedIds;
    for (const char *property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        if (const auto id = x->textProperty(window, property))
            announcedIds.append(withoutDesktopSuffix(*id));
    }
    const QString instanceName = windowClass ? windowClass->first : QString();
    const QString className = windowClass ? windowClass->second : QString();
    const WindowApplication identity = m_desktopEntries.applicationOfWindow(announcedIds, instanceName, className);
    auto front = frontmostApplicationOf(identity, className, x->processOf(window), window);
    if (front)
        front->x11Window = true;
    return front;
}
