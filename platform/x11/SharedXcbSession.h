#pragma once

#include <QByteArray>

#include <memory>

class XcbSession;

// The one request connection the xcb backends of a session share (the workspace and the window capture):
// opened at the first question, and again at the next question once the server went away. Each backend
// asks it for the session every time rather than keeping one. Event listeners (the warm-up) keep a
// connection of their own: a reply awaited on a shared one would draw their events into xcb's queue, where
// their socket notifier never hears of them.
class SharedXcbSession
{
public:
    // An empty display name means $DISPLAY.
    explicit SharedXcbSession(QByteArray displayName = {});
    ~SharedXcbSession();
    SharedXcbSession(const SharedXcbSession &) = delete;
    SharedXcbSession &operator=(const SharedXcbSession &) = delete;

    // None while the display cannot be reached.
    [[nodiscard]] XcbSession *session();

private:
    QByteArray m_displayName;
    std::unique_ptr<XcbSession> m_session;
};
