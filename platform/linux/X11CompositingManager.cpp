#include "platform/CompositingManager.h"

#include "platform/linux/XcbSession.h"

CompositingManager::CompositingManager() = default;

CompositingManager::~CompositingManager() = default;

bool CompositingManager::isRunning()
{
    if (!m_session || !m_session->isUsable())
        m_session = XcbSession::open({});
    if (!m_session)
        return false;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(m_session->screenNumber());
    const xcb_atom_t atom = m_session->atom(selection.constData());
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_connection_t *connection = m_session->connection();
    const XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}
