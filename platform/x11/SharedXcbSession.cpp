#include "platform/x11/SharedXcbSession.h"

#include "platform/x11/XcbSession.h"

SharedXcbSession::SharedXcbSession(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

SharedXcbSession::~SharedXcbSession() = default;

XcbSession *SharedXcbSession::session()
{
    if (m_session && !m_session->isUsable())
        m_session.reset();
    if (!m_session)
        m_session = XcbSession::open(m_displayName);
    return m_session.get();
}
