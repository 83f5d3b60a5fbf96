#include "platform/CompositingManager.h"

#include "platform/x11/SharedXcbSession.h"
#include "platform/x11/XcbSession.h"

#include <vector>

CompositingManager::CompositingManager(std::shared_ptr<SharedXcbSession> display)
    : m_display(display ? std::move(display) : std::make_shared<SharedXcbSession>())
{
}

CompositingManager::~CompositingManager() = default;

bool CompositingManager::isRunning()
{
    XcbSession *x = m_display->session();
    if (!x)
        return false;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(x->screenNumber());
    const xcb_atom_t atom = x->atom(selection.constData());
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_connection_t *connection = x->connection();
    const XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void CompositingManager::requestBlurBehind(quint64 window, const QList<QRect> &parts)
{
    XcbSession *x = m_display->session();
    if (!x || window == 0)
        return;
    const xcb_atom_t atom = x->atom("_KDE_NET_WM_BLUR_BEHIND_REGION");
    if (atom == XCB_ATOM_NONE)
        return;
    xcb_connection_t *connection = x->connection();
    const auto id = xcb_window_t(window);
    // An empty region would mean the whole window: no parts is no request at all.
    if (parts.isEmpty()) {
        xcb_delete_property(connection, id, atom);
    } else {
        std::vector<uint32_t> region;
        region.reserve(std::size_t(parts.size()) * 4);
        for (const QRect &part : parts) {
            region.insert(region.end(), {uint32_t(qMax(0, part.x())), uint32_t(qMax(0, part.y())),
                                         uint32_t(qMax(0, part.width())), uint32_t(qMax(0, part.height()))});
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, XCB_ATOM_CARDINAL, 32,
                            uint32_t(region.size()), region.data());
    }
    xcb_flush(connection);
}
