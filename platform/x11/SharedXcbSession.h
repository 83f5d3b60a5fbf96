#pragma once

#include <QByteArray>

#include <memory>

class XcbSession;

// An xcb session opened at the first question, and again at the next question once the server went away;
// its owners ask it for the session every time rather than keep one. The workspace, the window capture and
// the overlay's compositing check share one, the application's request connection. Event listeners (the
// warm-up) keep a connection of their own: a reply awaited on a shared one would draw their events into xcb's queue, where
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
