#pragma once

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

#include <memory>

class AtspiAccessibilityReader;
class QSocketNotifier;
class Workspace;
class XcbSession;

// Has the accessibility reader make its first contact with each application when one of its windows
// becomes the active one (_NET_ACTIVE_WINDOW changes), and with the application in front at start, rather
// than at the fn press: there the first contact can take longer than the whole budget of the read.
// Without an X display it does nothing.
class ActiveWindowWarmUp final : public QObject
{
    Q_OBJECT

public:
    // An empty display name means $DISPLAY. `workspace` and `reader` must outlive this object.
    ActiveWindowWarmUp(Workspace &workspace, AtspiAccessibilityReader &reader, QByteArray displayName = {});
    ~ActiveWindowWarmUp() override;

Q_SIGNALS:
    // On this object's thread once the reader is done with the application in front: `answered` false
    // when it did not answer within the warm-up's time.
    void warmedUp(qint64 processId, bool answered);

private:
    void readEvents();
    void warmUpFrontApplication();

    struct Relay;
    Workspace &m_workspace;
    AtspiAccessibilityReader &m_reader;
    std::unique_ptr<XcbSession> m_session;
    QSocketNotifier *m_notifier = nullptr;
    quint32 m_activeWindowAtom = 0;
    quint64 m_lastWindow = 0;
    std::shared_ptr<Relay> m_relay;
};
