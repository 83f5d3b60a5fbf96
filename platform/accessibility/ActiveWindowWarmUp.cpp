#include "platform/accessibility/ActiveWindowWarmUp.h"

#include "platform/Workspace.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/x11/XcbSession.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <mutex>

// Carries the reader's answer from its thread to this object, or nowhere once this object is gone.
struct ActiveWindowWarmUp::Relay {
    std::mutex mutex;
    ActiveWindowWarmUp *target = nullptr;

    void deliver(qint64 processId, bool answered)
    {
        const std::lock_guard lock(mutex);
        if (target) {
            QMetaObject::invokeMethod(
                target, [t = target, processId, answered] { Q_EMIT t->warmedUp(processId, answered); },
                Qt::QueuedConnection);
        }
    }
};

ActiveWindowWarmUp::ActiveWindowWarmUp(Workspace &workspace, AtspiAccessibilityReader &reader, QByteArray displayName)
    : m_workspace(workspace)
    , m_reader(reader)
    , m_session(XcbSession::open(displayName))
    , m_relay(std::make_shared<Relay>())
{
    m_relay->target = this;
    if (!m_session)
        return;
    m_activeWindowAtom = m_session->atom("_NET_ACTIVE_WINDOW");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_session->connection(), m_session->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_session->connection());
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_session->connection()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ActiveWindowWarmUp::readEvents);
    // The application already in front when Quorvel starts is the likeliest first target.
    QTimer::singleShot(0, this, &ActiveWindowWarmUp::warmUpFrontApplication);
}

ActiveWindowWarmUp::~ActiveWindowWarmUp()
{
    const std::lock_guard lock(m_relay->mutex);
    m_relay->target = nullptr;
}

void ActiveWindowWarmUp::readEvents()
{
    bool activeWindowChanged = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_session->connection())) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
            activeWindowChanged = activeWindowChanged || property->atom == m_activeWindowAtom;
        }
        std::free(event);
    }
    if (!m_session->isUsable()) {
        m_notifier->setEnabled(false); // the display is gone: nothing more will come
        return;
    }
    if (activeWindowChanged)
        warmUpFrontApplication();
}

void ActiveWindowWarmUp::warmUpFrontApplication()
{
    const auto front = m_workspace.frontmostApplication();
    if (!front || !front->processId || front->activeWindow == m_lastWindow)
        return;
    m_lastWindow = front->activeWindow;
    const qint64 processId = *front->processId;
    m_reader.warmUp(processId, [relay = m_relay, processId](bool answered) { relay->deliver(processId, answered); });
}
