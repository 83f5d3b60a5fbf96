#include "platform/wayland/WaylandConnection.h"

#include "platform/Logging.h"

#include <QSocketNotifier>

#include <algorithm>

#include <poll.h>

#include <wayland-client.h>

QUORVEL_LOGGING_CATEGORY(lcWayland, "Wayland")

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QByteArray &socketName)
{
    wl_display *display = wl_display_connect(socketName.isEmpty() ? nullptr : socketName.constData());
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    if (!connection->roundtrip())
        return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display *display)
    : m_display(display)
    , m_registry(wl_display_get_registry(display))
{
    static const wl_registry_listener listener = {
        .global = [](void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
            static_cast<WaylandConnection *>(data)->m_globals.append(Global{name, QByteArray(interface), version});
        },
        .global_remove = [](void *data, wl_registry *, uint32_t name) {
            static_cast<WaylandConnection *>(data)->m_globals.removeIf([name](const Global &g) { return g.name == name; });
        },
    };
    wl_registry_add_listener(m_registry, &listener, this);
    m_notifier = new QSocketNotifier(wl_display_get_fd(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaylandConnection::readEvents);
}

WaylandConnection::~WaylandConnection()
{
    delete m_notifier;
    if (m_seat)
        wl_seat_destroy(m_seat);
    wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

QStringList WaylandConnection::globalInterfaces() const
{
    QStringList names;
    for (const Global &global : m_globals)
        names.append(QString::fromLatin1(global.interface));
    return names;
}

bool WaylandConnection::hasGlobal(const char *interfaceName) const
{
    return std::any_of(m_globals.begin(), m_globals.end(),
                       [interfaceName](const Global &g) { return g.interface == interfaceName; });
}

void *WaylandConnection::bind(const wl_interface *interface, uint32_t version)
{
    for (const Global &global : m_globals) {
        if (global.interface == interface->name)
            return wl_registry_bind(m_registry, global.name, interface, std::min(version, global.version));
    }
    return nullptr;
}

wl_seat *WaylandConnection::seat()
{
    if (!m_seat)
        m_seat = static_cast<wl_seat *>(bind(&wl_seat_interface, 1));
    return m_seat;
}

bool WaylandConnection::roundtrip()
{
    if (wl_display_roundtrip(m_display) < 0) {
        qCWarning(lcWayland, "The connection to the Wayland compositor broke (error %d)",
                  wl_display_get_error(m_display));
        return false;
    }
    return true;
}

void WaylandConnection::flush()
{
    wl_display_flush(m_display);
}

bool WaylandConnection::isBroken() const
{
    return wl_display_get_error(m_display) != 0;
}

void WaylandConnection::readEvents()
{
    // A roundtrip elsewhere may have read what woke the notifier: read only what is there now, so the GUI
    // thread never waits for the compositor here.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
    pollfd readable{wl_display_get_fd(m_display), POLLIN, 0};
    const bool hasData = ::poll(&readable, 1, 0) > 0;
    if (!hasData) {
        wl_display_cancel_read(m_display);
    } else if (wl_display_read_events(m_display) < 0) {
        qCWarning(lcWayland, "The connection to the Wayland compositor broke (error %d)",
                  wl_display_get_error(m_display));
        m_notifier->setEnabled(false);
        return;
    }
    wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
}
